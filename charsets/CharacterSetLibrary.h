/* The interface of a character-set library: a shared library (".so") in the program folder that
 * gives the program one or more navigators (animated characters): their names and ids, eight
 * pictures each, twelve message texts and, optionally, an animation interval.
 *
 * The program and every library include this header. A library exports exactly these functions
 * (build it with -fvisibility=hidden; the declarations below carry default visibility). The program
 * finds them by name, loads a library only for one scan or one load, and copies every text and
 * picture before it releases the library again, so what a library hands out must stay valid only
 * until then.
 *
 * Texts are zero-terminated code page 932 (Shift-JIS) bytes, owned by the library. Navigators are
 * numbered from 1; frames 0..7; message numbers 0..11.
 *
 * Frames: 0/1 idle, 2/3 new mail, 4 checking, 5/6 no mail, 7 error. The second frame of each pair
 * must be a pose the character may rest in: the animation stops on whichever frame it drew last.
 * All eight frames of a navigator have the size of frame 0 and are drawn opaque.
 */
#ifndef LUMIQUILL_CHARACTER_SET_LIBRARY_H
#define LUMIQUILL_CHARACTER_SET_LIBRARY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LUMIQUILL_CHARSET_EXPORT __attribute__((visibility("default")))

/* Number of navigators in the library (1..n); 0 or less makes the library unusable. */
LUMIQUILL_CHARSET_EXPORT int32_t GetCharCount(void);

/* Stores in *name the address of navigator `index`'s display name. Returns 1 when it stored a
 * text, 0 for an index out of range (the pointer is then left alone). */
LUMIQUILL_CHARSET_EXPORT int32_t GetCharName(int32_t index, const char** name);

/* Stores in *id the address of navigator `index`'s identifier (the program stores the chosen one
 * in its settings). Returns as GetCharName. */
LUMIQUILL_CHARSET_EXPORT int32_t GetCharID(int32_t index, const char** id);

/* Stores in *picture the address of frame `frame` (0..7) of navigator `index` as a PNG image in
 * memory, owned by the library, and returns its size in bytes; returns 0 (the pointer left alone)
 * when there is no such frame. The program reads the bytes and never frees or writes them. */
LUMIQUILL_CHARSET_EXPORT int32_t GetCharGraphic(int32_t index, int32_t frame, const void** picture);

/* Stores in *message the address of message `number` (0..11) of navigator `index`. Returns as
 * GetCharName. Message 11 is fetched and not used, but must be a valid (possibly empty) text. */
LUMIQUILL_CHARSET_EXPORT int32_t GetCharMessage(int32_t index, int32_t number, const char** message);

/* Optional: the animation's frame interval in milliseconds (0 or more). Without this export the
 * program animates every 150 ms. */
LUMIQUILL_CHARSET_EXPORT int32_t GetAnimationInterval(void);

/* The function types, for the program's lookups. */
typedef int32_t (*TGetCharCount)(void);
typedef int32_t (*TGetCharName)(int32_t, const char**);
typedef int32_t (*TGetCharID)(int32_t, const char**);
typedef int32_t (*TGetCharGraphic)(int32_t, int32_t, const void**);
typedef int32_t (*TGetCharMessage)(int32_t, int32_t, const char**);
typedef int32_t (*TGetAnimationInterval)(void);

#ifdef __cplusplus
}
#endif

#endif
