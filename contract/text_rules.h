#pragma once

#include <QString>
#include <QStringView>

// Text rules of the model: trimming removes leading and trailing Unicode white space and U+FEFF;
// lengths are UTF-16 code units after trimming; "not blank" means at least one code unit remains.

bool isTrimmedWhiteSpace(QChar c);
QStringView trimmedView(QStringView text);
QString trimmedText(QStringView text);
qsizetype trimmedLength(QStringView text);
bool isBlankText(QStringView text);
inline bool isNotBlankText(QStringView text) { return !isBlankText(text); }

// True when the trimmed text has minLength..maxLength code units.
bool hasTrimmedLengthWithin(QStringView text, qsizetype minLength, qsizetype maxLength);

// True when the text holds a control character (U+0000..U+001F or U+007F).
bool containsControlCharacter(QStringView text);

// True when the text holds a character that shows nothing of its own or steers how the rest is shown:
// a control character of C0 or C1 (U+0080..U+009F) or DEL, a format character (general category Cf:
// zero-width spaces and joiners, direction marks and overrides, U+FEFF …), a line or paragraph
// separator, or half of a surrogate pair.
bool containsInvisibleCharacter(QStringView text);
