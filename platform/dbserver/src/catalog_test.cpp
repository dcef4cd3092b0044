// The server's system catalog through DB-Library: the catalog procedures,
// the system tables and the catalog functions over a database made with
// the dialect's DDL, read as a client reads them (by column name).
#define GTEST_DONT_DEFINE_FAIL 1
#define GTEST_DONT_DEFINE_SUCCEED 1
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dbserver/admin.h"
#include "dblib/dblib.h"
#include "dbserver/testhook.h"
#include "test_support.h"

namespace {

std::vector<int> g_numbers;   // server messages of severity above 10

int on_message(PDBPROCESS, DBINT number, int, int severity, const char* text, const char*, const char*, DBUSMALLINT) {
    if (severity > 10) g_numbers.push_back(number);
    if (severity > 10 && getenv("CATALOG_TEST_MESSAGES")) fprintf(stderr, "message %d: %s\n", number, text);
    return 0;
}
int on_error(PDBPROCESS, int, int, int, const char*, const char*) { return INT_CANCEL; }

using Row = std::map<std::string, std::string>;   // column name -> value as text, "NULL"

const char kServer[] = "catsrv";

// The shop: tables with identity and timestamp columns, defaults, a
// composite key, foreign keys, unique and plain indexes, checks and views.
const char* const kShop[] = {
    "create table customers (id int identity primary key, name varchar(40) not null,"
    " email varchar(60) null unique, joined datetime default getdate(), credit money default 0)",
    "create table orders (region char(2) not null, number int not null, customer int null references customers(id),"
    " total decimal(10,2) null, note text null, stamp timestamp,"
    " constraint pk_orders primary key (region, number))",
    "create index orders_total on orders(total)",
    "create table lines (region char(2) not null, number int not null, line smallint not null,"
    " qty int null check (qty > 0), price smallmoney null, shipped smalldatetime null,"
    " constraint fk_lines_orders foreign key (region, number) references orders (region, number) on delete cascade,"
    " constraint pk_lines primary key nonclustered (region, number, line))",
    "create clustered index lines_qty on lines(qty)",
    "create table notes (id smallint identity, body varchar(10))",
    "create table tags (id int identity constraint pk_tags primary key, label varchar(10))",
    "create table [we'ird] (a int, [b]]c] int)",
    "create view v_select as select name from customers",
    "create view big_orders (region, number) as select region, number from orders where total > 100",
};

class Catalog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        dbserver::admin::LoginOptions quick;
        quick.quick_hash = true;
        ASSERT_TRUE(dbserver::admin::create_server(kServer, error)) << error;
        ASSERT_TRUE(dbserver::admin::create_database(kServer, "shop", "sa", error)) << error;
        quick.default_database = "shop";
        ASSERT_TRUE(dbserver::admin::add_login(kServer, "sa", "Sa-pass1", quick, error)) << error;
        ASSERT_TRUE(dbserver::admin::add_login(kServer, "clerk", "Clerk-pass1", quick, error)) << error;
    }

    void SetUp() override {
        dbinit();
        dbmsghandle(on_message);
        dberrhandle(on_error);
        dbserver::test::reset();
        d_ = connect("sa", "Sa-pass1");
        ASSERT_NE(d_, nullptr);
        static bool made = false;
        if (!made) {
            for (const char* ddl : kShop) {
                rows(ddl);
                ASSERT_EQ(numbers(), std::vector<int>{}) << ddl;
            }
            made = true;
        }
        g_numbers.clear();
    }
    void TearDown() override {
        for (PDBPROCESS d : open_) dbclose(d);
        dbmsghandle(nullptr);
        dberrhandle(nullptr);
    }

    PDBPROCESS connect(const char* user, const char* password) {
        PLOGINREC login = dblogin();
        dbsetlname(login, user, DBSETUSER);
        dbsetlname(login, password, DBSETPWD);
        PDBPROCESS d = dbopen(login, kServer);
        dbfreelogin(login);
        if (d) open_.push_back(d);
        return d;
    }

    // The rows of every result of a batch, each value by its column's name.
    std::vector<Row> rows(const std::string& batch, PDBPROCESS d = nullptr) {
        if (!d) d = d_;
        std::vector<Row> out;
        dbcmd(d, batch.c_str());
        if (dbsqlexec(d) == FAIL) return out;
        for (RETCODE r; (r = dbresults(d)) != NO_MORE_RESULTS;) {
            if (r == FAIL) continue;
            int n = dbnumcols(d);
            std::vector<std::vector<char>> values(static_cast<size_t>(n), std::vector<char>(9000));
            for (int c = 1; c <= n; ++c)
                dbbind(d, c, NTBSTRINGBIND, 9000, reinterpret_cast<uint8_t*>(values[size_t(c - 1)].data()));
            columns_.clear();
            for (int c = 1; c <= n; ++c) columns_.push_back(dbcolname(d, c));
            while (dbnextrow(d) == REG_ROW) {
                Row row;
                for (int c = 1; c <= n; ++c)
                    row[dbcolname(d, c)] = dbdata(d, c) ? values[size_t(c - 1)].data() : "NULL";
                out.push_back(row);
            }
        }
        return out;
    }
    // One column of the rows.
    std::vector<std::string> column(const std::string& batch, const std::string& name, PDBPROCESS d = nullptr) {
        std::vector<std::string> out;
        for (Row& r : rows(batch, d)) out.push_back(r[name]);
        return out;
    }
    // The first value of the first row.
    std::string scalar(const std::string& batch) {
        std::vector<Row> r = rows(batch);
        return r.empty() ? "<none>" : r[0][columns_.at(0)];
    }
    std::vector<int> numbers() {
        std::vector<int> out;
        out.swap(g_numbers);
        return out;
    }

    PDBPROCESS d_ = nullptr;
    std::vector<PDBPROCESS> open_;
    std::vector<std::string> columns_;   // of the last result read
};

using Strings = std::vector<std::string>;

TEST_F(Catalog, SpTablesListsTablesViewsAndSystemTables) {
    struct Case {
        const char* call;
        Strings names;
    } const cases[] = {
        {"exec sp_tables @table_type = \"'TABLE'\"", {"customers", "lines", "notes", "orders", "tags", "we'ird"}},
        {"sp_tables @table_type = \"'VIEW'\"", {"big_orders", "v_select"}},
        {"sp_tables 'ord%'", {"orders"}},
        {"sp_tables @table_name = \"we'ird\", @table_owner = \"dbo\"", {"we'ird"}},
        {"sp_tables 'customers', 'sa'", {"customers"}},   // the login's name stands for dbo
        {"sp_tables 'customers', 'nobody'", {}},
        {"sp_tables 'sys%', @table_type = \"'SYSTEM TABLE'\"",
         {"syscolumns", "syscomments", "sysconstraints", "sysindexes", "sysobjects", "sysprotects", "systypes",
          "sysusers"}},
    };
    for (const Case& c : cases) EXPECT_EQ(column(c.call, "TABLE_NAME"), c.names) << c.call;
    std::vector<Row> all = rows("sp_tables");
    ASSERT_FALSE(all.empty());
    // System tables first, as the dialect sorts by type.
    EXPECT_EQ(all.front()["TABLE_TYPE"], "SYSTEM TABLE");
    EXPECT_EQ(all.back()["TABLE_TYPE"], "VIEW");
    EXPECT_EQ(all.back()["TABLE_QUALIFIER"], "shop");
    EXPECT_EQ(all.back()["TABLE_OWNER"], "dbo");
    EXPECT_TRUE(numbers().empty());

    EXPECT_TRUE(rows("sp_tables 'orders', 'dbo', 'master'").empty());
    EXPECT_EQ(numbers(), std::vector<int>{15250});
    EXPECT_TRUE(rows("sp_tables @nosuch = 1").empty());
    EXPECT_EQ(numbers(), std::vector<int>{8145});
}

TEST_F(Catalog, SpColumnsDescribesEachColumn) {
    struct Case {
        const char* table;
        const char* column;
        const char* type_name;
        const char* ss_type;
        const char* precision;
        const char* length;
        const char* scale;
        const char* nullable;
        const char* def;
    } const cases[] = {
        {"customers", "id", "int identity", "56", "10", "4", "0", "0", "NULL"},
        {"customers", "name", "varchar", "39", "40", "40", "NULL", "0", "NULL"},
        {"customers", "joined", "datetime", "111", "23", "16", "3", "1", "(getdate())"},
        {"customers", "credit", "money", "110", "19", "21", "4", "1", "(0)"},
        {"orders", "region", "char", "47", "2", "2", "NULL", "0", "NULL"},
        {"orders", "customer", "int", "38", "10", "4", "0", "1", "NULL"},
        {"orders", "total", "decimal", "106", "10", "12", "2", "1", "NULL"},
        {"orders", "note", "text", "35", "2147483647", "2147483647", "NULL", "1", "NULL"},
        {"orders", "stamp", "timestamp", "37", "8", "8", "NULL", "1", "NULL"},
        {"lines", "line", "smallint", "52", "5", "2", "0", "0", "NULL"},
        {"lines", "price", "smallmoney", "110", "10", "12", "4", "1", "NULL"},
        {"lines", "shipped", "smalldatetime", "111", "16", "16", "0", "1", "NULL"},
        {"notes", "id", "smallint identity", "52", "5", "2", "0", "0", "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + "." + c.column);
        std::vector<Row> r = rows(std::string("sp_columns @table_name = \"") + c.table + "\", @column_name = \"" +
                                  c.column + "\"");
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0]["TYPE_NAME"], c.type_name);
        EXPECT_EQ(r[0]["SS_DATA_TYPE"], c.ss_type);
        EXPECT_EQ(r[0]["PRECISION"], c.precision);
        EXPECT_EQ(r[0]["LENGTH"], c.length);
        EXPECT_EQ(r[0]["SCALE"], c.scale);
        EXPECT_EQ(r[0]["NULLABLE"], c.nullable);
        EXPECT_EQ(r[0]["COLUMN_DEF"], c.def);
    }
    EXPECT_EQ(column("sp_columns orders", "COLUMN_NAME"),
              (Strings{"region", "number", "customer", "total", "note", "stamp"}));
    EXPECT_EQ(column("sp_columns orders", "ORDINAL_POSITION"), (Strings{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(column("sp_columns [we'ird]", "COLUMN_NAME"), (Strings{"a", "b]c"}));
    EXPECT_EQ(column("sp_columns v_select", "COLUMN_NAME"), Strings{"name"});
    rows("sp_columns");
    EXPECT_EQ(numbers(), std::vector<int>{201});

    // A server of the older version answers the older layout: the server's
    // type in column 13.
    dbserver::test::set_version_text(kServer, "SQL Server 6.00.121");
    dbcmd(d_, "sp_columns customers");
    ASSERT_EQ(dbsqlexec(d_), SUCCEED);
    ASSERT_EQ(dbresults(d_), SUCCEED);
    EXPECT_STREQ(dbcolname(d_, 13), "SS_DATA_TYPE");
    dbcancel(d_);
}

TEST_F(Catalog, KeysAndIndexes) {
    EXPECT_EQ(column("sp_pkeys orders", "COLUMN_NAME"), (Strings{"region", "number"}));
    EXPECT_EQ(column("sp_pkeys orders", "PK_NAME"), (Strings{"pk_orders", "pk_orders"}));
    EXPECT_EQ(column("sp_pkeys \"customers\", \"dbo\"", "COLUMN_NAME"), Strings{"id"});
    std::string generated = column("sp_pkeys customers", "PK_NAME").at(0);
    EXPECT_EQ(generated.rfind("PK__customers__", 0), 0u) << generated;
    EXPECT_EQ(column("sp_pkeys tags", "PK_NAME"), Strings{"pk_tags"});
    // An identity column not declared the key is none.
    EXPECT_TRUE(rows("sp_pkeys notes").empty());
    EXPECT_TRUE(rows("sp_pkeys v_select").empty());

    // The statistics row, then unique before other indexes, clustered first.
    std::vector<Row> s = rows("sp_statistics lines");
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0]["TYPE"], "0");
    EXPECT_EQ(s[0]["INDEX_NAME"], "NULL");
    struct Key {
        const char* index;
        const char* type;
        const char* non_unique;
        const char* seq;
        const char* column;
    } const keys[] = {
        {"pk_lines", "3", "0", "1", "region"},
        {"pk_lines", "3", "0", "2", "number"},
        {"pk_lines", "3", "0", "3", "line"},
        {"lines_qty", "1", "1", "1", "qty"},
    };
    for (size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s[i + 1]["INDEX_NAME"], keys[i].index);
        EXPECT_EQ(s[i + 1]["TYPE"], keys[i].type);
        EXPECT_EQ(s[i + 1]["NON_UNIQUE"], keys[i].non_unique);
        EXPECT_EQ(s[i + 1]["SEQ_IN_INDEX"], keys[i].seq);
        EXPECT_EQ(s[i + 1]["COLUMN_NAME"], keys[i].column);
    }
    // A primary key is clustered unless it is said not to be.
    EXPECT_EQ(column("sp_statistics orders", "TYPE"), (Strings{"0", "1", "1", "3"}));
    EXPECT_EQ(column("sp_statistics customers", "INDEX_NAME").size(), 3u);   // statistics, key, unique email

    // Foreign keys that point at a table, and those a table has.
    std::vector<Row> f = rows("sp_fkeys @pktable_name = \"orders\", @pktable_owner = \"dbo\"");
    ASSERT_EQ(f.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(f[i]["FK_NAME"], "fk_lines_orders");
        EXPECT_EQ(f[i]["FKTABLE_NAME"], "lines");
        EXPECT_EQ(f[i]["FKTABLE_OWNER"], "dbo");
        EXPECT_EQ(f[i]["KEY_SEQ"], std::to_string(i + 1));
        EXPECT_EQ(f[i]["DELETE_RULE"], "0");
        EXPECT_EQ(f[i]["PK_NAME"], "pk_orders");
    }
    EXPECT_EQ(f[1]["FKCOLUMN_NAME"], "number");
    std::vector<Row> g = rows("sp_fkeys @fktable_name = \"orders\"");
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0]["PKTABLE_NAME"], "customers");
    EXPECT_EQ(g[0]["PKCOLUMN_NAME"], "id");
    EXPECT_EQ(g[0]["DELETE_RULE"], "1");
    EXPECT_EQ(g[0]["FK_NAME"].rfind("FK__orders__", 0), 0u);
    rows("sp_fkeys");
    EXPECT_EQ(numbers(), std::vector<int>{15252});
}

TEST_F(Catalog, SystemTablesFollowTheSchema) {
    std::string orders = scalar("select object_id('orders')");
    EXPECT_EQ(scalar("select object_id('dbo.orders')"), orders);
    EXPECT_EQ(scalar("select object_id('shop.dbo.orders')"), orders);
    EXPECT_EQ(scalar("select object_id('[dbo].[orders]')"), orders);
    EXPECT_EQ(scalar("select object_id('nobody.orders')"), "NULL");
    EXPECT_EQ(scalar("select object_id('nosuch')"), "NULL");
    EXPECT_EQ(scalar("select object_name(" + orders + ")"), "orders");
    EXPECT_EQ(scalar("select type from sysobjects where id = " + orders), "U");
    EXPECT_EQ(scalar("select type from sysobjects where name = 'v_select'"), "V");
    EXPECT_EQ(scalar("select object_id('[we''ird]')"), scalar("select id from sysobjects where name = 'we''ird'"));
    EXPECT_NE(scalar("select object_id('pk_orders')"), "NULL");

    // The constraints of a table, as the driver's index list asks for them.
    Strings names;
    for (Row& r : rows("SELECT OBJECT_NAME(constid) AS n FROM sysconstraints x WHERE  x.id = OBJECT_ID('dbo.lines') "))
        names.push_back(r["n"]);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "pk_lines");
    EXPECT_EQ(names[1], "fk_lines_orders");
    EXPECT_EQ(names[2].rfind("CK__lines__", 0), 0u);

    // A column's default through syscomments, and the columns' ids.
    EXPECT_EQ(scalar("select x.text, y.cdefault from syscomments x, syscolumns y where x.id = y.cdefault and "
                     "y.name = 'joined' and y.id = OBJECT_ID('dbo.customers') "),
              "(getdate())");
    EXPECT_EQ(scalar("select colid from syscolumns where name = 'total' and id = " + orders), "4");
    EXPECT_EQ(scalar("select col_name(" + orders + ", 2)"), "number");

    // The key's columns by INDEX_COL, as the driver's unique-key question
    // reads them: the primary key's index has status bits 2 and 2048.
    std::string pk_query =
        "SELECT     DB_NAME(), USER_NAME(o.uid), o.name, INDEX_COL('dbo.orders',indid,colid) AS col, x.name AS ix "
        "FROM       sysindexes x, syscolumns c, sysobjects o WHERE      x.id = OBJECT_ID('dbo.orders') AND      "
        "x.id = o.id AND      x.id = c.id AND      x.status & 2050 = 2050 AND      c.colid <= keycnt AND       "
        "x.indid > 0 ORDER BY  colid ";
    EXPECT_EQ(column(pk_query, "col"), (Strings{"region", "number"}));
    EXPECT_EQ(column(pk_query, "ix"), (Strings{"pk_orders", "pk_orders"}));
    EXPECT_EQ(column("select name from sysindexes where id = object_id('notes') order by indid", "name"),
              Strings{"notes"});   // a heap only
    EXPECT_EQ(column("select indid from sysindexes where id = object_id('lines') order by indid", "indid"),
              (Strings{"1", "2"}));

    // A view's text, whole.
    EXPECT_EQ(scalar("select text from syscomments where id = object_id('v_select')"),
              "create view v_select as select name from customers");

    // The system tables are the catalog's to write.
    rows("delete from sysobjects");
    rows("insert into syscolumns (id) values (1)");
    // Nor can a table or view of their name take their place.
    rows("create table sysobjects (id int, name varchar(30))");
    rows("create view syscolumns as select 1 as id");
    EXPECT_EQ(numbers(), (std::vector<int>{259, 259, 2714, 2714}));
    EXPECT_EQ(scalar("select count(*) from sysobjects where id = " + orders), "1");
}

TEST_F(Catalog, TheCatalogChangesWithTheSchema) {
    rows("create table scratch (a int, b varchar(5) default 'x')");
    std::string id = scalar("select object_id('scratch')");
    EXPECT_EQ(column("sp_columns scratch", "COLUMN_DEF"), (Strings{"NULL", "('x')"}));
    rows("insert into scratch (a) values (1)");
    EXPECT_EQ(scalar("select b from scratch"), "x");
    rows("drop table scratch");
    EXPECT_EQ(scalar("select object_id('scratch')"), "NULL");
    EXPECT_EQ(scalar("select object_name(" + id + ")"), "NULL");
    EXPECT_TRUE(rows("sp_columns scratch").empty());
    // Identity columns still number their rows.
    rows("insert into notes (body) values ('one')");
    rows("insert into notes (body) values ('two')");
    EXPECT_EQ(column("select id from notes order by id", "id"), (Strings{"1", "2"}));
    rows("delete from notes");
    rows("insert into tags (label) values ('x')");
    EXPECT_EQ(scalar("select id from tags"), "1");
    rows("delete from tags");
    EXPECT_TRUE(numbers().empty());
}

// What the server's own DDL makes or rebuilds is the catalog's at once:
// a default by the name the server gave it, a constraint added to a table
// (which rebuilds it), a renamed column.
TEST_F(Catalog, TheCatalogSeesWhatTheDdlMade) {
    rows("create table stock (id int not null, code char(4) null default 'x', qty int null, shelf int null)");
    // A table rebuilt for a constraint is a new object: each question asks
    // for the table's id as it is then.
    const std::string defaults = "select o.name as n from sysconstraints c, sysobjects o where c.id = "
                                 "object_id('stock') and o.id = c.constid and c.status & 15 = 5";
    Strings named = column(defaults, "n");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].rfind("DF__stock__code__", 0), 0u) << named[0];
    EXPECT_EQ(scalar("select type from sysobjects where name = '" + named[0] + "'"), "D");
    rows("alter table stock drop constraint [" + named[0] + "]");
    EXPECT_TRUE(column(defaults, "n").empty());
    rows("alter table stock add constraint [df_qty] default 0 for [qty]");
    EXPECT_EQ(column(defaults, "n"), Strings{"df_qty"});
    EXPECT_EQ(scalar("select x.text from syscomments x, syscolumns y where x.id = y.cdefault and y.name = 'qty' "
                     "and y.id = object_id('stock')"),
              "(0)");

    rows("alter table stock add constraint [pk_stock] primary key ([id])");
    rows("alter table stock add constraint [fk_stock_customers] foreign key ([shelf]) references customers");
    EXPECT_EQ(column("select object_name(constid) as n from sysconstraints where id = object_id('stock') and "
                     "status & 15 < 5",
                     "n"),
              (Strings{"pk_stock", "fk_stock_customers"}));
    EXPECT_EQ(column("sp_pkeys stock", "PK_NAME"), Strings{"pk_stock"});
    EXPECT_EQ(column("sp_fkeys @fktable_name = 'stock'", "FK_NAME"), Strings{"fk_stock_customers"});
    EXPECT_EQ(column(defaults, "n"), Strings{"df_qty"});

    rows("exec sp_rename 'stock.shelf', 'bin', 'COLUMN'");
    EXPECT_EQ(column("select name from syscolumns where id = object_id('stock') order by colid", "name"),
              (Strings{"id", "code", "qty", "bin"}));
    EXPECT_EQ(scalar("select col_name(object_id('stock'), 4)"), "bin");
    EXPECT_EQ(column("sp_fkeys @fktable_name = 'stock'", "FKCOLUMN_NAME"), Strings{"bin"});
    EXPECT_EQ(numbers(), std::vector<int>{});
    rows("drop table stock");
}

TEST_F(Catalog, ProceduresAndDatabases) {
    dbserver::test::ProcedureDeclaration shop;
    shop.database = "shop";
    const std::string text =
        "create procedure add_stock @qty int output, @note varchar(20) as select 1 /*" + std::string(4100, '-') + "*/";
    shop.text = text;
    shop.parameters = {{"@qty", "int", true}, {"@note", "varchar(20)", false}};
    auto answer = [](const std::vector<dbserver::test::ProcedureArgument>&) { return dbserver::test::ProcedureAnswer{}; };
    dbserver::test::register_procedure(kServer, "add_stock", answer, shop);
    shop.number = 2;
    shop.text = "second";
    shop.parameters = {{"@all", "money", false}};
    dbserver::test::register_procedure(kServer, "add_stock", answer, shop);
    dbserver::test::register_procedure(kServer, "sp_who", answer);   // master's

    EXPECT_EQ(column("exec sp_stored_procedures", "PROCEDURE_NAME"), (Strings{"add_stock;1", "add_stock;2"}));
    std::string id = scalar("select object_id('add_stock')");
    EXPECT_EQ(column("select name from syscolumns where id = " + id + " and number = 1 order by colid", "name"),
              (Strings{"@qty", "@note"}));
    EXPECT_EQ(column("select type from syscolumns where id = " + id + " and number = 2", "type"), Strings{"60"});
    EXPECT_EQ(column("select status from syscolumns where id = " + id + " and number = 1", "status"),
              (Strings{"64", "0"}));
    // Text longer than one row of syscomments comes in pieces.
    Strings pieces = column("select text from syscomments where id = " + id + " and number = 1 order by colid", "text");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 4000u);
    EXPECT_EQ(pieces[0] + pieces[1], text);

    // master holds the system procedures and the procedures registered there.
    rows("use master");
    Strings system = column("sp_stored_procedures", "PROCEDURE_NAME");
    for (const char* name : {"sp_columns;1", "sp_databases;1", "sp_fkeys;1", "sp_pkeys;1", "sp_statistics;1",
                             "sp_stored_procedures;1", "sp_tables;1", "sp_who;1"})
        EXPECT_NE(std::find(system.begin(), system.end(), name), system.end()) << name;
    EXPECT_EQ(column("select name from syscolumns where id = object_id('sp_pkeys') and number = 1", "name"),
              (Strings{"@table_name", "@table_owner", "@table_qualifier"}));
    EXPECT_EQ(column("select name from master.dbo.sysdatabases where has_dbaccess(name) = 1", "name"),
              (Strings{"master", "shop"}));
    EXPECT_EQ(column("sp_databases", "DATABASE_NAME"), (Strings{"master", "shop"}));
    EXPECT_EQ(scalar("select db_name(2)"), "shop");
    EXPECT_EQ(scalar("select has_dbaccess('nosuch')"), "NULL");
    // The password hashes stay unreadable through the catalog too.
    EXPECT_EQ(column("select password from syslogins", "password"), (Strings{"NULL", "NULL"}));
    EXPECT_EQ(scalar("select type from sysobjects where name = 'syslogins'"), "S");
    rows("use shop");
    EXPECT_TRUE(numbers().empty());
}

// A procedure made with CREATE PROCEDURE is the catalog's at once, for
// every login, and gone from it once dropped.
TEST_F(Catalog, ProceduresTheDatabaseStores) {
    const std::string text = "create procedure restock @qty int = 1 output, @label varchar(12), @price money as\n"
                             "select @qty = @qty + 1 /*" +
                             std::string(4100, '-') + "*/";
    rows(text);
    rows("create procedure tidy as select 1");
    ASSERT_EQ(numbers(), std::vector<int>{});

    EXPECT_EQ(column("exec sp_stored_procedures", "PROCEDURE_NAME"), (Strings{"restock;1", "tidy;1"}));
    EXPECT_EQ(column("sp_stored_procedures 'rest%'", "PROCEDURE_OWNER"), Strings{"dbo"});
    std::string id = scalar("select object_id('restock')");
    ASSERT_NE(id, "NULL");
    EXPECT_EQ(scalar("select object_id('dbo.restock')"), id);
    EXPECT_EQ(scalar("select object_name(" + id + ")"), "restock");
    EXPECT_EQ(scalar("select type from sysobjects where id = " + id), "P");
    EXPECT_EQ(column("select name from sysobjects where type = 'P' order by name", "name"),
              (Strings{"restock", "tidy"}));
    EXPECT_EQ(column("select name from syscolumns where id = " + id + " order by colid", "name"),
              (Strings{"@qty", "@label", "@price"}));
    EXPECT_EQ(column("select type from syscolumns where id = " + id + " order by colid", "type"),
              (Strings{"56", "39", "60"}));
    EXPECT_EQ(column("select status from syscolumns where id = " + id + " order by colid", "status"),
              (Strings{"64", "0", "0"}));
    EXPECT_TRUE(rows("select name from syscolumns where id = object_id('tidy')").empty());
    Strings pieces = column("select text from syscomments where id = " + id + " order by colid", "text");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].size(), 4000u);
    EXPECT_EQ(pieces[0] + pieces[1], text);

    PDBPROCESS clerk = connect("clerk", "Clerk-pass1");
    ASSERT_NE(clerk, nullptr);
    EXPECT_EQ(column("select object_id('restock') as id", "id", clerk), Strings{id});

    rows("drop procedure restock, tidy");
    EXPECT_EQ(scalar("select object_id('restock')"), "NULL");
    EXPECT_EQ(scalar("select object_name(" + id + ")"), "NULL");
    EXPECT_TRUE(rows("select text from syscomments where id = " + id).empty());
    EXPECT_TRUE(rows("exec sp_stored_procedures").empty());
    EXPECT_EQ(numbers(), std::vector<int>{});
}

// A view's text in syscomments is the one its maker wrote, brackets and
// comments as they stand, for every login; once SQLite has rewritten the
// view (a column it names renamed) it is the view as it now stands.
TEST_F(Catalog, AViewReadsBackAsWritten) {
    rows("create table w_base (id int, name varchar(10))");
    rows("insert w_base values (1, 'one')");
    const std::string text = "create view [w_view] as select [name], 'a''[b]' as [x y] from [w_base] -- kept\n"
                             "where [id] > 0";
    rows(text + "\n  ");
    ASSERT_EQ(numbers(), std::vector<int>{});
    const std::string query = "select text from syscomments where id = object_id('w_view')";
    EXPECT_EQ(scalar(query), text);
    EXPECT_EQ(column("select [x y] from w_view", "x y"), Strings{"a'[b]"});
    PDBPROCESS clerk = connect("clerk", "Clerk-pass1");
    ASSERT_NE(clerk, nullptr);
    EXPECT_EQ(column(query, "text", clerk), Strings{text});
    // The kept texts are the server's: no statement names them.
    rows("update dblib_view_texts set written = 'x'");
    EXPECT_EQ(numbers(), std::vector<int>{208});
    EXPECT_EQ(scalar(query), text);

    // Made anew: the new text.
    rows("drop view w_view");
    rows("create view w_view as select [id] from w_base");
    EXPECT_EQ(scalar(query), "create view w_view as select [id] from w_base");

    rows("exec sp_rename 'w_base.id', 'number', 'COLUMN'");
    ASSERT_EQ(numbers(), std::vector<int>{});
    const std::string now = scalar(query);
    EXPECT_NE(now.find("number"), std::string::npos) << now;
    EXPECT_EQ(column("select number from w_view", "number"), Strings{"1"});
    rows("drop view w_view");
    rows("drop table w_base");
}

// Any login reads the catalog of any database it may use; the catalog
// answers for the login's own user.
TEST_F(Catalog, AnotherLoginSeesTheSameCatalog) {
    PDBPROCESS clerk = connect("clerk", "Clerk-pass1");
    ASSERT_NE(clerk, nullptr);
    EXPECT_EQ(column("sp_pkeys orders, clerk", "COLUMN_NAME", clerk), (Strings{"region", "number"}));
    EXPECT_EQ(column("sp_tables orders", "TABLE_OWNER", clerk), Strings{"dbo"});
    EXPECT_EQ(column("select user_name(null) as u", "u", clerk), Strings{"clerk"});
    EXPECT_EQ(column("select user_name(uid) as u from sysobjects where name = 'orders'", "u", clerk), Strings{"dbo"});
}

} // namespace
