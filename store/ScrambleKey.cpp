/*
 * Builds the installation's scramble key from the key file beside the program. LoadScrambleKey
 * reads the file's first line and hands it to FromText, which keeps the first 16 bytes. Every
 * failure comes back with the code ENOKEY, so a caller can test one code and show
 * ScrambleKeyProblemText.
 */
#include "store/ScrambleKey.h"

#include "platform/text/Cp932.h"
#include "store/DataFiles.h"

#include <cerrno>

Result<TScrambleKey> TScrambleKey::FromText(std::string_view text)
{
    // Only the length is checked: any byte values are accepted, and bytes past the sixteenth are
    // dropped.
    if (text.size() < kUsedLength)
        return Error{0, "the scramble key has " + std::to_string(text.size()) + " characters, fewer than " +
                            std::to_string(kUsedLength)};
    TScrambleKey key;
    for (std::size_t i = 0; i < kUsedLength; ++i) key.characters_[i] = static_cast<std::uint8_t>(text[i]);
    return key;
}

Result<TScrambleKey> LoadScrambleKey(const std::string& programFolder)
{
    const std::string path = programFolder + kScrambleKeyFileName;
    // A key file is a line of text; anything past the first kilobyte is not a key.
    auto content = ReadFileStart(path, 1024);
    // A missing file (ENOENT) and an unreadable one both become ENOKEY, with the reader's own
    // message kept in front.
    if (!content)
        return Error{ENOKEY,
                     content.error().message + " (the scramble key file belongs beside the program; without it the "
                                               "accounts are neither loaded nor saved)"};
    std::string_view text = *content;
    // Cuts the text at the first CR or LF; with neither, find_first_of gives npos and the whole
    // text is kept. A file holding "abc\r\n" leaves "abc", three characters, which FromText
    // refuses.
    text = text.substr(0, text.find_first_of("\r\n"));
    auto key = TScrambleKey::FromText(text);
    // FromText's error has code 0; here it is given ENOKEY and the key file's path.
    if (!key) return Error{ENOKEY, path + ": " + key.error().message + "; the accounts are neither loaded nor saved"};
    return key;
}

const std::string& ScrambleKeyProblemText()
{
    // Built once, on the first call, and the same string is returned to every later call.
    static const std::string text = cp932::Text(
        "プログラムのフォルダにアカウント用のキーファイル「scramble.key」がないか、キーが 16 文字より短いため、"
        "アカウントを読み込みも保存もできません。");
    return text;
}
