// SpHelp: a table's description in the five result sets of the server's procedure.
#include "fmdb/platform/sqlapi/compat/SpHelp.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

#include "fmdb/platform/sqlapi/drivers/MemoryStatement.h"

namespace sqlapi::compat {

namespace {

using driver::MemoryValue;

// The declared type without its "(...)" and blanks.
std::string baseType(const std::string& declared) {
    // Without a '(' find() gives npos and substr() takes the whole text, so "INTEGER" comes back
    // unchanged. "NUMERIC (10,2)" is cut to "NUMERIC " and loses its blank in the loop.
    std::string base = declared.substr(0, declared.find('('));
    while (!base.empty() && std::isspace(static_cast<unsigned char>(base.back())))
        base.pop_back();
    return base;
}

// Precision and scale of a NUMERIC(p,s) or DECIMAL(p,s) type; NULLs for other types.
void precisionScale(const std::string& declared, MemoryValue& precision, MemoryValue& scale) {
    const std::string base = baseType(declared);
    if (strcasecmp(base.c_str(), "NUMERIC") != 0 && strcasecmp(base.c_str(), "DECIMAL") != 0)
        return;
    const std::size_t open = declared.find('(');
    if (open == std::string::npos)
        return;
    char* end = nullptr;
    // As 64-bit numbers on every word size, so a 32-bit long does not cut them differently.
    const long long p = std::strtoll(declared.c_str() + open + 1, &end, 10);
    // strtoll leaves end at its starting point when it finds no number, as in "NUMERIC()";
    // precision and scale then both stay as the caller passed them.
    if (end == declared.c_str() + open + 1)
        return;
    precision = MemoryValue(p);
    // A precision alone means scale 0: NUMERIC(10) gives 10 and 0. For NUMERIC(10 , 2) the loop
    // passes the blank before the comma, and strtoll itself skips the one before the 2.
    scale = MemoryValue(0);
    while (*end == ' ')
        ++end;
    if (*end == ',')
        scale = MemoryValue(std::strtoll(end + 1, nullptr, 10));
}

}  // namespace

SpHelp::SpHelp(driver::Connection& conn, std::string table)
    : m_conn(conn), m_strTable(std::move(table)) {}

std::string SpHelp::objectType() {
    std::unique_ptr<driver::Statement> query =
        m_conn.prepare("select type from sysobjects where name = ?");
    // The catalog holds the name as stored, which the one given means (driver.h's Names).
    const std::string stored = m_conn.storedTableName(m_strTable);
    driver::BoundValue name;
    name.m_eType = SA_dtString;
    name.m_pText = stored.data();
    name.m_nLength = stored.size();
    query->bind(0, name);
    query->execute();
    const bool isView = query->next() && query->textValue(0) == "V";
    return isView ? "view" : "user table";
}

std::unique_ptr<driver::Statement> SpHelp::run() {
    // This comes first because it throws for a missing table, before the catalog is queried or a
    // result set is built.
    const std::vector<driver::ColumnInfo> columns = m_conn.describeTable(m_strTable);

    auto sets = std::make_unique<driver::MemoryStatement>();
    // addRow() fills the set added last, so each set's rows must be added before the next
    // addResultSet().
    sets->addResultSet({"Name", "Owner", "Object_type"}).addRow({m_strTable, "main", objectType()});

    sets->addResultSet({"Column_name", "Type", "Length", "Prec", "Scale", "Nulls"});
    for (const driver::ColumnInfo& column : columns) {
        MemoryValue precision, scale;
        precisionScale(column.m_strType, precision, scale);
        // A negative length means the type declares none and becomes NULL; 0 is kept as a length.
        const MemoryValue length =
            column.m_iLength >= 0 ? MemoryValue(column.m_iLength) : MemoryValue();
        sets->addRow({column.m_strName, baseType(column.m_strType), length, precision, scale,
                      column.m_bNullable ? 1 : 0});
    }

    // The sets without rows are still added, so that a caller stepping with nextResultSet() finds
    // each one at its fixed position.
    sets->addResultSet({"Identity", "Seed", "Increment"});
    sets->addResultSet({"index_name", "index_description", "index_keys"});
    sets->addResultSet({"constraint_type", "constraint_name", "constraint_keys"});
    // DeferredStatement expects run() to return an executed statement; without this call next()
    // would be false and no row could be read.
    sets->execute();
    return sets;
}

}  // namespace sqlapi::compat
