// ISAStatement and SASelectStatment: a select text assembled from its parts:
//   select <fields> from <tables> [where <conditions>] [group by <g>] [order by <o>]
// Fields default to "*"; conditions are each put in parentheses and joined by "and" or "or" as
// their combination says (the first one's combination is ignored). Parts keep call order; lists
// are joined by ", " and each order-by entry ends in " asc" or " desc", so
//   select a, b as x from t1, t2 where (c1) or (c2) group by a order by a asc, b desc
// No part is checked: a builder without tables gives "select * from " and the engine refuses it.
#pragma once

#include <vector>

#include "fmdb/platform/sqlapi/SAEnums.h"
#include "fmdb/platform/sqlapi/SAExport.h"
#include "fmdb/platform/sqlapi/SAString.h"

class SQLAPI_EXPORT ISAStatement {
public:
    virtual ~ISAStatement();
    virtual SAString GetSQLStatement() const = 0;
};

class SQLAPI_EXPORT SASelectStatment : public ISAStatement {
public:
    SASelectStatment() = default;

    void AddTable(const SAString& table);
    // A select-list entry: the field expression and, when not empty, its alias ("f as a").
    void AddField(const SAString& field, const SAString& alias = SAString());
    void AddCondition(const SAString& condition, SACondCombination combination = SA_CondAnd);
    void AddOrderBy(const SAString& field, SAOrderByType type = SA_OrderAsc);
    void AddGroupBy(const SAString& field);

    SAString GetSQLStatement() const override;

private:
    struct Condition {
        SAString m_strText;
        SACondCombination m_eCombination;
    };
    struct OrderBy {
        SAString m_strField;
        SAOrderByType m_eType;
    };
    std::vector<SAString> m_vecTables;
    std::vector<SAString> m_vecFields;
    std::vector<Condition> m_vecConditions;
    std::vector<OrderBy> m_vecOrderBy;
    std::vector<SAString> m_vecGroupBy;
};
