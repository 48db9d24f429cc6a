// Tells AT-SPI's listeners (Orca among them) that a state of a widget changed, for the states
// that Qt 6.4's own AT-SPI bridge does not pass on (busy, for one): the same "StateChanged"
// signal the bridge sends for the others, on the bridge's own connection to the accessibility
// bus. Nothing is sent while that connection is not up (no screen reader, no bus).
#pragma once

#include <QString>

class QObject;

namespace AtSpiStateSignal {

// state is AT-SPI's name of the state ("busy"); true when it is now set. False when nothing
// could be sent.
bool send(QObject* object, const QString& state, bool set);

} // namespace AtSpiStateSignal
