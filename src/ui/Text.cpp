/*
 * Converts stored bytes to shown text and back; ToBytes runs FromBytes again on the original to
 * tell whether the shown text was changed.
 */
#include "ui/Text.h"

QString FromBytes(const CString& bytes)
{
    QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    // U+FFFD marks a failed decode unless the bytes themselves spell that character.
    if (text.contains(QChar::ReplacementCharacter) && bytes.find("\xef\xbf\xbd") == CString::npos)
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    return text;
}

CString ToBytes(const QString& shown, const CString& original)
{
    if (!original.empty() && FromBytes(original) == shown) return original;
    QByteArray utf8 = shown.toUtf8();
    return CString(utf8.constData(), std::size_t(utf8.size()));
}
