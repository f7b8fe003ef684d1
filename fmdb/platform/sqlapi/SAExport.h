// Symbol export macro of libsqlapi: the library builds with hidden visibility, and only the classes
// and functions marked with SQLAPI_EXPORT are seen by callers (dllexport/dllimport on Windows).
#pragma once

#if defined(_WIN32)
#if defined(SQLAPI_BUILDING)
#define SQLAPI_EXPORT __declspec(dllexport)
#else
#define SQLAPI_EXPORT __declspec(dllimport)
#endif
#else
#define SQLAPI_EXPORT __attribute__((visibility("default")))
#endif
