// The dialect's types of expressions: operators by their operands' types
// and the precedence of types, decimals' precision and scale, literals,
// CONVERT targets, CASE and UNION, aggregates and functions.
#include "typing.h"

#include <gtest/gtest.h>

#include "server.h"

namespace {

using namespace dbserver::typing;

SqlType t(const char* declaration) {
    std::optional<SqlType> out = of_declaration(declaration);
    EXPECT_TRUE(out) << declaration;
    return out ? *out : SqlType{};
}

const char* impl_name(Impl impl) {
    switch (impl) {
    case Impl::Join: return "join";
    case Impl::Integer: return "integer";
    case Impl::Real: return "real";
    case Impl::Exact: return "exact";
    case Impl::Date: return "date";
    case Impl::None: return "none";
    }
    return "?";
}

// Each row: the operands' types, the operator, and the result as
// "type how", or the number of the message the dialect refuses it with.
TEST(Typing, OperatorsByTheirOperandsTypes) {
    struct Case {
        const char* left;
        Op op;
        const char* right;
        const char* result;   // spelled type and how SQLite computes it
        int error;
    } cases[] = {
        // Texts join; a char's length counts whole, a varchar makes the result one.
        {"char(3)", Op::Add, "varchar(2)", "varchar(5) join", 0},
        {"char(3)", Op::Add, "char(4)", "char(7) join", 0},
        {"varchar(6000)", Op::Add, "varchar(6000)", "varchar(8000) join", 0},
        {"varbinary(2)", Op::Add, "binary(3)", "varbinary(5) join", 0},
        // A text and a number: the text is converted to the number.
        {"int", Op::Add, "varchar(1)", "int integer", 0},
        {"varchar(10)", Op::Multiply, "money", "money exact", 0},
        {"char(4)", Op::Subtract, "float", "float real", 0},
        // Numbers by precedence.
        {"tinyint", Op::Add, "tinyint", "tinyint integer", 0},
        {"smallint", Op::Multiply, "int", "int integer", 0},
        {"int", Op::Divide, "int", "int integer", 0},
        {"bit", Op::Add, "int", "int integer", 0},
        {"int", Op::Add, "real", "real real", 0},
        {"real", Op::Add, "float", "float real", 0},
        {"money", Op::Add, "int", "money exact", 0},
        {"smallmoney", Op::Multiply, "money", "money exact", 0},
        {"money", Op::Add, "decimal(5,2)", "decimal(20,4) exact", 0},
        {"decimal(10,2)", Op::Add, "float", "float real", 0},
        {"int", Op::Modulo, "smallint", "int integer", 0},
        {"int", Op::BitAnd, "tinyint", "int integer", 0},
        {"bit", Op::BitOr, "bit", "bit integer", 0},
        // Dates move by days.
        {"datetime", Op::Add, "int", "datetime date", 0},
        {"smalldatetime", Op::Subtract, "decimal(5,2)", "smalldatetime date", 0},
        {"datetime", Op::Subtract, "datetime", "datetime date", 0},
        // What the dialect refuses.
        {"varchar(3)", Op::Multiply, "varchar(3)", nullptr, 8117},
        {"varchar(3)", Op::Add, "varbinary(3)", nullptr, 402},
        {"text", Op::Add, "varchar(3)", nullptr, 402},
        {"image", Op::Multiply, "int", nullptr, 8117},
        {"bit", Op::Add, "bit", nullptr, 8117},
        {"datetime", Op::Multiply, "int", nullptr, 8117},
        {"float", Op::Modulo, "int", nullptr, 8117},
        {"decimal(3,1)", Op::BitAnd, "int", nullptr, 402},
        {"varbinary(4)", Op::Add, "float", nullptr, 402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " " + op_name(c.op) + " " + c.right);
        Binary b = binary(c.op, t(c.left), t(c.right));
        if (c.error) {
            EXPECT_EQ(b.impl, Impl::None);
            EXPECT_EQ(b.error.number, c.error) << b.error.text;
        } else {
            EXPECT_EQ(spelled(b.result) + " " + impl_name(b.impl), c.result) << b.error.text;
        }
    }
}

// The operands as they enter the operator: the text converted to the
// number, an int widened to the decimal it meets.
TEST(Typing, OperandsTakeTheResultsType) {
    Binary b = binary(Op::Add, t("int"), t("varchar(1)"));
    EXPECT_EQ(spelled(b.left), "int");
    EXPECT_EQ(spelled(b.right), "int");
    b = binary(Op::Multiply, t("int"), t("decimal(5,2)"));
    EXPECT_EQ(spelled(b.left), "decimal(10,0)");
    EXPECT_EQ(spelled(b.right), "decimal(5,2)");
    // A NULL takes the other operand's type; joined it adds nothing.
    b = binary(Op::Add, t("varchar(4)"), null_type());
    EXPECT_EQ(spelled(b.result) + " " + impl_name(b.impl), "varchar(4) join");
    b = binary(Op::Add, null_type(), null_type());
    EXPECT_EQ(spelled(b.result), "int");
}

// Decimals: precision and scale by the dialect's formulas, and beyond 38
// digits the scale gives way to the integer digits (multiplication and
// division keep at least 6 places).
TEST(Typing, DecimalPrecisionAndScale) {
    struct Case {
        const char* left;
        Op op;
        const char* right;
        const char* result;
    } cases[] = {
        {"decimal(5,2)", Op::Add, "decimal(10,4)", "decimal(11,4)"},
        {"decimal(5,2)", Op::Subtract, "decimal(3,0)", "decimal(6,2)"},
        {"decimal(5,2)", Op::Multiply, "decimal(10,4)", "decimal(16,6)"},
        {"decimal(5,2)", Op::Divide, "decimal(10,4)", "decimal(20,13)"},
        {"numeric(1,0)", Op::Divide, "numeric(1,0)", "numeric(7,6)"},
        {"int", Op::Divide, "decimal(5,2)", "decimal(18,6)"},
        {"decimal(7,3)", Op::Modulo, "decimal(5,1)", "decimal(7,3)"},
        {"decimal(38,2)", Op::Add, "decimal(38,2)", "decimal(38,2)"},
        {"decimal(38,10)", Op::Add, "decimal(10,0)", "decimal(38,10)"},
        {"decimal(38,20)", Op::Add, "decimal(38,0)", "decimal(38,0)"},
        {"decimal(38,10)", Op::Multiply, "decimal(38,10)", "decimal(38,6)"},
        {"decimal(20,10)", Op::Multiply, "decimal(10,5)", "decimal(31,15)"},
        {"decimal(25,10)", Op::Multiply, "decimal(20,10)", "decimal(38,12)"},
        {"decimal(38,4)", Op::Divide, "decimal(10,2)", "decimal(38,6)"},
    };
    for (const Case& c : cases) {
        Binary b = binary(c.op, t(c.left), t(c.right));
        EXPECT_EQ(spelled(b.result), c.result) << c.left << " " << op_name(c.op) << " " << c.right;
        EXPECT_EQ(b.impl, Impl::Exact);
    }
}

TEST(Typing, LiteralsAndConversionTargets) {
    struct Number {
        const char* text;
        const char* type;
    } numbers[] = {
        {"7", "int"},
        {"2147483647", "int"},
        {"0002147483647", "int"},
        {"2147483648", "numeric(10,0)"},
        {"1.50", "numeric(3,2)"},
        {"0.05", "numeric(2,2)"},
        {"100.", "numeric(3,0)"},
        {".5", "numeric(1,1)"},
        {"1e3", "float"},
        {"2.5E-3", "float"},
        {"12345678901234567890123456789012345678", "numeric(38,0)"},
    };
    for (const Number& n : numbers) {
        std::optional<SqlType> got = of_number(n.text);
        ASSERT_TRUE(got) << n.text;
        EXPECT_EQ(spelled(*got), n.type) << n.text;
    }
    dbserver::Message refused;
    EXPECT_FALSE(of_number("123456789012345678901234567890123456789", &refused));
    EXPECT_EQ(refused.number, 1007);
    EXPECT_EQ(spelled(of_string(2)), "varchar(2)");
    EXPECT_EQ(spelled(of_string(0)), "varchar(1)");
    EXPECT_EQ(spelled(of_binary(3)), "varbinary(3)");

    struct Target {
        const char* name;
        int first, second;
        const char* type;   // null: refused with error
        int error;
    } targets[] = {
        {"char", -1, -1, "char(30)", 0},
        {"varchar", 10, -1, "varchar(10)", 0},
        {"VarBinary", -1, -1, "varbinary(30)", 0},
        {"decimal", -1, -1, "decimal(18,0)", 0},
        {"numeric", 5, -1, "numeric(5,0)", 0},
        {"dec", 10, 4, "decimal(10,4)", 0},
        {"float", 10, -1, "real", 0},
        {"double  precision", -1, -1, "float", 0},
        {"smallmoney", -1, -1, "smallmoney", 0},
        {"varchar", 8001, -1, nullptr, 131},
        {"char", 0, -1, nullptr, 1001},
        {"numeric", 39, -1, nullptr, 2750},
        {"decimal", 3, 5, nullptr, 192},
        {"nosuchtype", -1, -1, nullptr, 243},
    };
    for (const Target& c : targets) {
        dbserver::Message why;
        std::optional<SqlType> got = of_target(c.name, c.first, c.second, &why);
        if (c.type) {
            ASSERT_TRUE(got) << c.name << ": " << why.text;
            EXPECT_EQ(spelled(*got), c.type) << c.name;
        } else {
            EXPECT_FALSE(got) << c.name;
            EXPECT_EQ(why.number, c.error) << c.name;
        }
    }
}

// CASE branches, COALESCE arguments and the columns of a UNION.
TEST(Typing, ValuesOfSeveralTypesTakenAsOne) {
    struct Case {
        std::vector<const char*> types;   // "null" for the NULL literal
        const char* result;
    } cases[] = {
        {{"varchar(3)", "char(10)"}, "varchar(10)"},
        {{"char(3)", "char(10)"}, "char(10)"},
        {{"int", "decimal(5,2)"}, "decimal(12,2)"},
        {{"decimal(38,30)", "decimal(38,0)"}, "decimal(38,0)"},
        {{"money", "smallmoney"}, "money"},
        {{"varchar(5)", "int"}, "int"},
        {{"null", "varchar(4)"}, "varchar(4)"},
        {{"null", "null"}, "int"},
        {{"datetime", "varchar(30)"}, "datetime"},
        {{"tinyint", "bit", "smallint"}, "smallint"},
    };
    for (const Case& c : cases) {
        std::vector<SqlType> types;
        for (const char* name : c.types) types.push_back(std::string(name) == "null" ? null_type() : t(name));
        std::optional<SqlType> got = combine(types);
        ASSERT_TRUE(got) << c.result;
        EXPECT_EQ(spelled(*got), c.result);
    }
    dbserver::Message refused;
    EXPECT_FALSE(combine({t("int"), t("text")}, &refused));
    EXPECT_EQ(refused.number, 257);
}

TEST(Typing, ComparisonsConvertToTheHigherType) {
    Comparison c = compare(t("int"), t("varchar(3)"));
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(spelled(c.as), "int");
    c = compare(t("char(3)"), t("varchar(5)"));
    EXPECT_EQ(spelled(c.as), "varchar(5)");
    c = compare(t("decimal(5,2)"), t("int"));
    EXPECT_EQ(spelled(c.as), "decimal(12,2)");
    c = compare(t("text"), t("varchar(3)"));
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error.number, 306);
    c = compare(t("datetime"), t("varbinary(8)"));
    EXPECT_TRUE(c.ok);
    c = compare(t("float"), t("varbinary(8)"));
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.error.number, 257);
}

TEST(Typing, AggregatesAndFunctions) {
    struct Case {
        const char* function;
        std::vector<const char*> arguments;
        const char* result;   // null: refused with error
        int error;
    } cases[] = {
        {"avg", {"int"}, "int", 0},
        {"avg", {"smallint"}, "int", 0},
        {"sum", {"tinyint"}, "int", 0},
        {"sum", {"decimal(5,2)"}, "decimal(38,2)", 0},
        {"avg", {"decimal(5,2)"}, "decimal(38,6)", 0},
        {"avg", {"numeric(10,8)"}, "numeric(38,8)", 0},
        {"sum", {"smallmoney"}, "money", 0},
        {"avg", {"real"}, "float", 0},
        {"max", {"char(5)"}, "char(5)", 0},
        {"count", {"text"}, "int", 0},
        {"sum", {"varchar(3)"}, nullptr, 8117},
        {"avg", {"bit"}, nullptr, 8117},
        {"max", {"image"}, nullptr, 8117},
        {"isnull", {"varchar(5)", "varchar(10)"}, "varchar(5)", 0},
        {"isnull", {"null", "decimal(4,1)"}, "decimal(4,1)", 0},
        {"coalesce", {"null", "int", "decimal(4,1)"}, "decimal(11,1)", 0},
        {"substring", {"char(10)", "int", "int"}, "varchar(10)", 0},
        {"upper", {"char(6)"}, "varchar(6)", 0},
        {"len", {"varchar(9)"}, "int", 0},
        {"getdate", {}, "datetime", 0},
        {"dateadd", {"int", "int", "smalldatetime"}, "smalldatetime", 0},
        {"abs", {"decimal(7,2)"}, "decimal(7,2)", 0},
        {"floor", {"decimal(7,2)"}, "decimal(6,0)", 0},
        {"power", {"int", "int"}, "int", 0},
        {"sqrt", {"int"}, "float", 0},
        {"abs", {"datetime"}, nullptr, 8117},
    };
    for (const Case& c : cases) {
        std::vector<SqlType> args;
        for (const char* name : c.arguments) args.push_back(std::string(name) == "null" ? null_type() : t(name));
        bool known = false;
        dbserver::Message refused;
        std::optional<SqlType> got = function(c.function, args, known, &refused);
        EXPECT_TRUE(known) << c.function;
        if (c.result) {
            ASSERT_TRUE(got) << c.function << ": " << refused.text;
            EXPECT_EQ(spelled(*got), c.result) << c.function;
        } else {
            EXPECT_FALSE(got) << c.function;
            EXPECT_EQ(refused.number, c.error) << c.function;
        }
    }
    bool known = true;
    EXPECT_FALSE(function("no_such_function", {}, known));
    EXPECT_FALSE(known);
}

// A result column is described as the type says, with the user type the
// catalog gives the same declared type.
TEST(Typing, ColumnsAreDescribedByTheirTypes) {
    struct Case {
        const char* declaration;
    } cases[] = {{"char(10)"}, {"varchar(30)"}, {"int"}, {"smallint"}, {"decimal(18,2)"}, {"numeric(10,0)"},
                 {"money"}, {"smallmoney"}, {"datetime"}, {"float"}, {"real"}, {"bit"}, {"varbinary(7)"},
                 {"text"}, {"image"}};
    for (const Case& c : cases) {
        dbserver::Column declared;
        ASSERT_TRUE(dbserver::column_type_from_decl(c.declaration, declared)) << c.declaration;
        dbserver::Column described = column_of(t(c.declaration));
        EXPECT_EQ(described.type, declared.type) << c.declaration;
        EXPECT_EQ(described.length, declared.length) << c.declaration;
        EXPECT_EQ(described.usertype, declared.usertype) << c.declaration;
        EXPECT_EQ(described.precision, declared.precision) << c.declaration;
        EXPECT_EQ(described.scale, declared.scale) << c.declaration;
    }
}

// The row ids of a select go with its text and image columns: a
// declaration is one of them exactly where its type describes it so.
TEST(Typing, LongDeclarationsAreTheTextAndImageTypes) {
    for (const char* declaration : {"text", "NText", " image ", "image(16)", "unsigned text", "varchar(30)", "textual",
                                    "longtext", "int", "", "(text)", "image precision"}) {
        dbserver::Column declared;
        dbserver::column_type_from_decl(declaration, declared);
        EXPECT_EQ(dbserver::long_decl(declaration), declared.type == SQLTEXT || declared.type == SQLIMAGE)
            << declaration;
    }
    EXPECT_TRUE(dbserver::long_decl("Text"));
    EXPECT_FALSE(dbserver::long_decl("varchar(8000)"));
}

} // namespace
