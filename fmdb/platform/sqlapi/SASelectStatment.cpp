// SASelectStatment: assembling a select text from its parts.
#include "fmdb/platform/sqlapi/SASelectStatment.h"

namespace {

// Turns the parts stored by the Add methods into one select text. Those methods only append to
// their vectors, and GetSQLStatement reads them without changing them, so it can be called again
// after more parts are added. The clause order is fixed there, whatever order the parts came in.
void appendList(std::string& sql, const std::vector<SAString>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            sql += ", ";
        sql += items[i].str();
    }
}

}  // namespace

ISAStatement::~ISAStatement() = default;

void SASelectStatment::AddTable(const SAString& table) {
    m_vecTables.push_back(table);
}

void SASelectStatment::AddField(const SAString& field, const SAString& alias) {
    // The alias is merged at once, so price with alias p is stored as "price as p" and is listed
    // like a bare field.
    m_vecFields.push_back(alias.IsEmpty() ? field : field + SAString(" as ") + alias);
}

void SASelectStatment::AddCondition(const SAString& condition, SACondCombination combination) {
    m_vecConditions.push_back(Condition{condition, combination});
}

void SASelectStatment::AddOrderBy(const SAString& field, SAOrderByType type) {
    m_vecOrderBy.push_back(OrderBy{field, type});
}

void SASelectStatment::AddGroupBy(const SAString& field) {
    m_vecGroupBy.push_back(field);
}

SAString SASelectStatment::GetSQLStatement() const {
    std::string sql = "select ";
    if (m_vecFields.empty()) {
        sql += '*';
    } else {
        appendList(sql, m_vecFields);
    }
    sql += " from ";
    appendList(sql, m_vecTables);
    // The parentheses guard only the inside of each condition. Between conditions SQL's precedence
    // applies: c1, then c2 with or, then c3 with and gives (c1) or (c2) and (c3), which the engine
    // reads as c1 or both others.
    for (std::size_t i = 0; i < m_vecConditions.size(); ++i) {
        const Condition& c = m_vecConditions[i];
        if (i == 0) {
            sql += " where (";
        } else {
            sql += c.m_eCombination == SA_CondOr ? " or (" : " and (";
        }
        sql += c.m_strText.str();
        sql += ')';
    }
    if (!m_vecGroupBy.empty()) {
        sql += " group by ";
        appendList(sql, m_vecGroupBy);
    }
    // appendList does not fit here, since each entry needs its own direction after the field.
    for (std::size_t i = 0; i < m_vecOrderBy.size(); ++i) {
        sql += i == 0 ? " order by " : ", ";
        sql += m_vecOrderBy[i].m_strField.str();
        sql += m_vecOrderBy[i].m_eType == SA_OrderDesc ? " desc" : " asc";
    }
    return SAString(std::move(sql));
}
