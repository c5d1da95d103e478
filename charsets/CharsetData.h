#pragma once
// What the build generates for a library from its artwork and text table (charsets/generate):
// the frames as PNG bytes and the texts as code page 932.

#include <cstdint>

struct CharsetPicture {
    const unsigned char* bytes;
    std::int32_t size;
};

struct CharsetTexts {
    const char* name;           // display name
    const char* id;             // identifier
    const char* messages[12];   // message numbers 0..11; nullptr where the table has none
};
