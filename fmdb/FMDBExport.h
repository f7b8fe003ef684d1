// Symbol export macro of libfmdb: the library builds with hidden visibility, and only the classes
// and functions marked with FMDB_EXPORT are seen by callers (dllexport/dllimport on Windows).
#pragma once

#if defined(_WIN32)
#if defined(FMDB_BUILDING)
#define FMDB_EXPORT __declspec(dllexport)
#else
#define FMDB_EXPORT __declspec(dllimport)
#endif
#else
#define FMDB_EXPORT __attribute__((visibility("default")))
#endif
