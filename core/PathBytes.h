// The one place where a path's bytes become text and back. The system's names are bytes, not
// always UTF-8; a QString carries them without loss: valid UTF-8 decodes as usual, and each byte
// 0x80-0xFF that is not part of valid UTF-8 becomes the lone surrogate U+DC80-U+DCFF (the
// "surrogateescape" of Python), which nothing valid ever decodes to. encode(decode(b)) == b for
// every byte string b, so two different names never become one text. Such a text is for
// reaching the file again; what a person reads goes through shown().
#pragma once

#include <QByteArray>
#include <QString>

namespace PathBytes {

// The text standing for the bytes.
QString decode(const QByteArray& bytes);
// The bytes the text stands for: UTF-8, each escape U+DC80-U+DCFF back as its byte. Any other
// lone surrogate (never made by decode) is written as U+FFFD.
QByteArray encode(const QString& path);
// The text for people: every escaped byte, and a NUL, as U+FFFD; everything else as it is.
QString shown(const QString& path);
// True when the bytes are valid UTF-8, so that decode() needs no escape.
bool isUtf8(const QByteArray& bytes);

} // namespace PathBytes
