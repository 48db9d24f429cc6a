// The time of day as the user's locale writes it, with hours, minutes and seconds and no zone.
#pragma once

#include <QLocale>
#include <QString>
#include <QTime>

#include <functional>

QString timeOfDayText(const QTime& time, const QLocale& locale = QLocale::system());

// Where the run takes the time of day from; tests hand in a fixed clock.
using TimeOfDaySource = std::function<QTime()>;
QTime currentTimeOfDay();
