// The face the window's texts are drawn in: a Japanese face first, so that kanji take Japanese
// forms, at 11 pixels, the size the fixed control places are made for.
#pragma once

#include <QFont>
#include <QStringList>

namespace InterfaceFont {

// The Japanese faces the window may use, most wanted first.
extern const QStringList japaneseFamilies;

// The first of wanted that installed holds, compared as the font database compares family
// names (case aside); empty when none is installed.
QString firstInstalled(const QStringList& wanted, const QStringList& installed);

// base at 11 pixels in the first installed Japanese face, named alone. Named alone, the face
// asks the system for fallback faces only when a text holds a character the face lacks; a list
// of names would make Qt sort every installed font for each script up front. With none of them
// installed, the whole list goes to Qt, followed by base's own family.
QFont make(const QFont& base);

} // namespace InterfaceFont
