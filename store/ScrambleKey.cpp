#include "store/ScrambleKey.h"

#include "store/DataFiles.h"

Result<TScrambleKey> TScrambleKey::FromText(std::string_view text)
{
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
    if (!content)
        return Error{content.error().code,
                     content.error().message + " (the scramble key file belongs beside the program; without it the "
                                               "accounts are neither loaded nor saved)"};
    std::string_view text = *content;
    text = text.substr(0, text.find_first_of("\r\n"));
    auto key = TScrambleKey::FromText(text);
    if (!key) return Error{0, path + ": " + key.error().message + "; the accounts are neither loaded nor saved"};
    return key;
}
