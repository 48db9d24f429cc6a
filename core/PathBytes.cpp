// UTF-8 decoding with escapes for the bytes that are not UTF-8, and the way back. The decoder
// takes only shortest forms of code points up to U+10FFFF that are not surrogates, as the
// standard defines UTF-8; anything else (an overlong "/", an encoded surrogate) is escaped byte
// by byte, which keeps the escapes apart from every decoded character.
#include "PathBytes.h"

namespace {

constexpr char16_t escapeBase = 0xDC00;
constexpr char16_t firstEscape = 0xDC80;
constexpr char16_t lastEscape = 0xDCFF;

bool isEscape(char16_t c)
{
    return c >= firstEscape && c <= lastEscape;
}

// The length of the valid UTF-8 sequence at bytes[at], with its code point, or 0.
int validSequenceAt(const QByteArray& bytes, qsizetype at, char32_t& codePoint)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const unsigned char lead = byte(at);
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90; // no overlong forms
        if (lead == 0xF4)
            high = 0x8F; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return length;
}

} // namespace

namespace PathBytes {

QString decode(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        const int length = validSequenceAt(bytes, at, codePoint);
        if (length == 0) {
            text.append(QChar(char16_t(escapeBase + static_cast<unsigned char>(bytes.at(at)))));
            ++at;
            continue;
        }
        text.append(QChar::fromUcs4(codePoint));
        at += length;
    }
    return text;
}

QByteArray encode(const QString& path)
{
    QByteArray bytes;
    bytes.reserve(path.size());
    qsizetype plainFrom = 0;
    const auto flushPlain = [&](qsizetype to) {
        if (to > plainFrom)
            bytes.append(QStringView(path).mid(plainFrom, to - plainFrom).toUtf8());
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t c = path.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            ++i; // a whole pair, encoded with the plain text around it
            continue;
        }
        if (!QChar::isSurrogate(c))
            continue;
        flushPlain(i);
        if (isEscape(c))
            bytes.append(char(c - escapeBase));
        else
            bytes.append("\xEF\xBF\xBD");
        plainFrom = i + 1;
    }
    flushPlain(path.size());
    return bytes;
}

QString shown(const QString& path)
{
    QString text = path;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (isEscape(c))
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

bool isUtf8(const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size();) {
        char32_t codePoint = 0;
        const int length = validSequenceAt(bytes, at, codePoint);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

} // namespace PathBytes
