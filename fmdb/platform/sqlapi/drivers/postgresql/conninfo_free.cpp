// PQconninfoFree for the process, wiping what it frees.
//
// libpq parses the connection's keywords and values (the password among them) into an array of
// PQconninfoOption, copies what it keeps and frees the array with PQconninfoFree, which leaves the
// values in freed memory. Its own calls to PQconninfoFree go through the dynamic linker, so this
// definition, found before libpq's, is the one they reach: each value is wiped before it is freed,
// and "no copy of the password in freed memory" holds on this engine as well. It is built into
// libsqlapi, not the driver module: the loader looks in the process's global scope first, which
// holds libsqlapi (and libpq itself when the program links it) but not a module loaded later. The
// array and its values are libpq's, from malloc, as the documented PQconninfoOption describes
// them; the keyword and label texts are libpq's constants and are not freed.
#include <libpq-fe.h>

#include <cstdlib>
#include <cstring>

#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SecretWipe.h"

extern "C" SQLAPI_EXPORT void PQconninfoFree(PQconninfoOption* options) {
    if (options == nullptr)
        return;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val != nullptr) {
            sqlapi::wipeBytes(option->val, std::strlen(option->val));
            std::free(option->val);
        }
    }
    std::free(options);
}
