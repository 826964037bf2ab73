/*
 * Trims a text to a view between its first and last characters that are not white space, and
 * builds the length and blank tests on that view, so they agree on where a text ends. The two
 * searches for unwanted characters scan the text as given, untrimmed. No function keeps state.
 */
#include "contract/text_rules.h"

bool isTrimmedWhiteSpace(QChar c)
{
    const char16_t u = c.unicode();
    // Tab to carriage return (0x09 to 0x0D) and the blank count; U+0000 or U+001F stays.
    if (u <= 0x20)
        return u == 0x20 || (u >= 0x09 && u <= 0x0D);
    switch (u) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return u >= 0x2000 && u <= 0x200A;
    }
}

QStringView trimmedView(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmedWhiteSpace(text[begin]))
        ++begin;
    while (end > begin && isTrimmedWhiteSpace(text[end - 1]))
        --end;
    // Still points into the caller's text, which must outlive it. A blank text gives an empty
    // view.
    return text.sliced(begin, end - begin);
}

QString trimmedText(QStringView text)
{
    return trimmedView(text).toString();
}

qsizetype trimmedLength(QStringView text)
{
    return trimmedView(text).size();
}

bool isBlankText(QStringView text)
{
    return trimmedView(text).isEmpty();
}

bool hasTrimmedLengthWithin(QStringView text, qsizetype minLength, qsizetype maxLength)
{
    const qsizetype length = trimmedLength(text);
    return length >= minLength && length <= maxLength;
}

bool containsControlCharacter(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x1F || u == 0x7F)
            return true;
    }
    return false;
}

bool containsInvisibleCharacter(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A whole pair is judged by its code point; the extra step keeps its low half from being
        // reported as a stray one.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text[i + 1]);
            ++i;
            if (QChar::category(code) == QChar::Other_Format)
                return true;
            continue;
        }
        if (c.isSurrogate())
            return true;
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            break;
        }
    }
    return false;
}
