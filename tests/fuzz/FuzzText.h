// Turns a fuzzer's bytes into UTF-16 text so that short inputs reach the interesting texts:
// a byte below 0x80 is that ASCII character, so a seed file "1.5M" is the text 1.5M; bytes
// 0x80 to 0xEF pick from characters that look like parts of a size text but are not ASCII
// (full-width digits and letters, other scripts' digits, the Kelvin sign, NUL); a byte from
// 0xF0 up takes the next two bytes as one raw UTF-16 code unit, lone surrogates included.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

inline QString fuzzText(const std::uint8_t* data, std::size_t size)
{
    static constexpr char16_t lookAlikes[] = {u'０',
                                              u'１',
                                              u'５',
                                              u'９',
                                              u'．',
                                              u'ｋ',
                                              u'Ｋ',
                                              u'ｍ',
                                              u'Ｍ',
                                              u'ｇ',
                                              u'Ｇ',
                                              u'ｔ',
                                              u'Ｔ',
                                              u'\u0660',
                                              u'\u0665',
                                              u'\u06F5',
                                              u'\u0966',
                                              u'\u212A',
                                              u'\u0130',
                                              u'\u017F',
                                              u'\u00B7',
                                              u'\u2024',
                                              u'\u3002',
                                              u'\uFE52',
                                              u'\u00B2',
                                              u'\u2075',
                                              u'\u0000',
                                              u'\u00A0',
                                              u'\u3000',
                                              u'\uFFFD',
                                              char16_t(0xD800),
                                              char16_t(0xDC00)};
    constexpr std::size_t lookAlikeCount = sizeof lookAlikes / sizeof lookAlikes[0];

    QString text;
    text.reserve(qsizetype(size));
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = data[i];
        if (b < 0x80) {
            text.append(QChar(char16_t(b)));
        } else if (b < 0xF0) {
            text.append(QChar(lookAlikes[(b - 0x80) % lookAlikeCount]));
        } else if (i + 2 < size) {
            text.append(QChar(char16_t(data[i + 1] | (data[i + 2] << 8))));
            i += 2;
        }
    }
    return text;
}
