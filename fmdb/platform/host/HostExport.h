// Symbol export macro of libfmhost: the library builds with hidden visibility, and only the classes
// and functions marked with FMHOST_EXPORT are seen by callers (dllexport/dllimport on Windows).
#pragma once

#if defined(_WIN32)
#if defined(FMHOST_BUILDING)
#define FMHOST_EXPORT __declspec(dllexport)
#else
#define FMHOST_EXPORT __declspec(dllimport)
#endif
#else
#define FMHOST_EXPORT __attribute__((visibility("default")))
#endif
