// UTF-8 decoding with escapes for the bytes that are not UTF-8, and the way back. The decoder
// takes only shortest forms of code points up to U+10FFFF that are not surrogates, as the
// standard defines UTF-8; anything else (an overlong "/", an encoded surrogate) is escaped byte
// by byte, which keeps the escapes apart from every decoded character.
#include "PathBytes.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr char16_t escapeBase = 0xDC00;
constexpr char16_t firstEscape = 0xDC80;
constexpr char16_t lastEscape = 0xDCFF;

bool isEscape(char16_t c)
{
    return c >= firstEscape && c <= lastEscape;
}

// The well-formed sequences of more than one byte, by their lead byte, as the standard
// tabulates them: the sequence's length and the range of its second byte (the later ones are
// 80..BF). The narrow ranges keep out overlong forms (E0, F0), surrogates (ED) and code points
// beyond U+10FFFF (F4); C0, C1 and F5..FF lead nothing.
struct LeadByte
{
    unsigned char first, last;
    int length;
    unsigned char secondLow, secondHigh;
};
constexpr LeadByte leadBytes[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the valid UTF-8 sequence at bytes[at], with its code point, or 0.
int validSequenceAt(const QByteArray& bytes, qsizetype at, char32_t& codePoint)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    const auto row =
        std::find_if(std::begin(leadBytes), std::end(leadBytes),
                     [&](const LeadByte& r) { return lead >= r.first && lead <= r.last; });
    if (row == std::end(leadBytes) || at + row->length > bytes.size())
        return 0;
    codePoint = lead & (0x7F >> row->length); // the bits after the length's run of ones
    for (int i = 1; i < row->length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? row->secondLow : 0x80) || next > (i == 1 ? row->secondHigh : 0xBF))
            return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return row->length;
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
        // A NUL shown as nothing would make "photos\0" read as "photos".
        if (isEscape(c) || c == 0)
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
