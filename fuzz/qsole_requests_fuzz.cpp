// The OLE DB driver driven as the host drives it. The input is a program
// (host_program.h): its first byte picks the connection's provider string,
// then each step sends requests through QS_DB_Rout on a SQLite file of a
// fixed schema through the provider: statements, prepared statements with
// the host's parameter lists (224, 244, a 244 refused for a value too
// long and the list bound again), procedure calls (248), results
// read through descriptors (22, 25, 23) or the host's column buffers (53
// to 56) of chosen lengths, names quoted (172) and texts read back (97, 74).
//
// A crash is any sanitizer report, a guard byte of a host buffer changed, a
// binary value whose count passes its buffer, a quoted name that does not
// read back as the name under the code page, a block left on the host's
// heap after the disconnect, a text stored with NUL bytes (no text of the
// dictionaries has one) or a change to the table no statement of the
// dictionaries touches.
//
// The code page is 932 unless W32_ACP says otherwise. The database is made
// once per process and copied back before each input.

#include <sqlite3.h>

#include <cfloat>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "com/errors.h"
#include "host_program.h"
#include "ole_syntax_manager.h"
#include "oledb/sqlite_provider.h"
#include "w32/codepage.h"
#include "w32/mbstring.h"

namespace {

using tw::fuzz::GuardedBuffer;
using tw::fuzz::ProgramReader;
using tw::fuzz::TypedValue;
using tw::fuzz::Values;
using tw::fuzz::FixedSize;
using tw::fuzz::kSizes;

std::string g_root, g_db, g_template;

const char* const kConnectMore[] = {
    "DelimitIdentifier=yes",
    "DelimitIdentifier=yes,providerstring='Quote=['",
    "DelimitIdentifier=yes,providerstring='Quote=`'",
    "providerstring='Quote=none'",
    "DelimitIdentifier=yes,providerstring='SchemaNameLength=128;Quote=['",
    "",
};

const char* const kSchema[] = {
    "create table items(k int primary key, name varchar(20), qty int, price decimal(10,2), note text, "
    "pic varbinary(16))",
    "insert into items values (1, 'bolt', 3, 0.25, 'a note', x'0102'), (2, 'nut', 0, 99999999.99, null, null), "
    "(3, 'it''s', -1, -0.01, '', x'')",
    "create table notes(k int, v varchar(100))",
    "create table kinds(i int, s smallint, t tinyint, b bigint, r real, f float, m money, d decimal(18,4), "
    "dt date, tm time, ts datetime, c char(6), v varchar(20), x text, bin varbinary(20), bl blob)",
    "insert into kinds values (2147483647, 32767, 255, 9223372036854775807, 3.4e38, 1.7e308, "
    "922337203685477.5807, 99999999999999.9999, '9999-12-31', '23:59:59', '2024-02-29 13:45:10.5', 'abcdef', "
    "'abcdefghijklmnopqrst', 'long text here', x'000102030405060708090a0b0c0d0e0f10111213', x'ff00ff00ff')",
    "insert into kinds values (-2147483648, -32768, 0, -9223372036854775808, -1.2e-38, -2.2e-308, "
    "-922337203685477.5808, -99999999999999.9999, '0001-01-01', '00:00:00', '1900-01-01 00:00:00', '', '', '', "
    "x'', x'')",
    "insert into kinds (i) values (null)",
    "create table victim(id int, secret varchar(20))",
    "insert into victim values (1, 'kept'), (2, 'kept too')",
    "create view v_items as select k, name from items",
    "create view \"it's\" as\nselect name\nfrom items",
    "create procedure put_item(in @k int, inout @name varchar(20), out @note varchar(40)) returns int as "
    "insert into items(k, name) values (@k, @name); set @name = @name || '!'; set @note = 'put ' || @name; "
    "select k, name from items order by k; return (select count(*) from items)",
    "create procedure get_bin(out @b varbinary(8), out @big bigint) as set @b = x'0a0b'; "
    "set @big = 9223372036854775807",
    "create procedure get_dec(inout @d decimal(18,4), out @n int) as set @d = @d * 2; set @n = 7",
    "create procedure twice(inout @n int, out @s varchar(10)) as set @n = @n * 2; set @s = 'x' || @n",
};

// Statements run by 26 (or prepared by 2 and run by 5).
const char* const kStatements[] = {
    "select * from kinds",
    "select k, name, qty, price, note, pic from items order by k",
    "select price, qty, price from items",
    "select pic, bin, bl from items, kinds",
    "select b, d, m from kinds",
    "select name from items where name like 'n%'",
    "insert into items(k, name, qty, price) values (10, 'ten', 10, 10.5)",
    "insert into notes values (1, 'hello world')",
    "update items set qty = qty + 1",
    "delete from items where k > 2",
    "select * from v_items",
    "select * from \"it's\"",
    "select k, v from notes order by k",
    "exec @rc = put_item @k = 5, @name = 'bo''lt' output, @note = null out",
    "exec get_bin @b = null out, @big = null out",
    "execute get_dec @d = 12.5 out, @n = null output",
    "{ call twice(?, ?) }",
    "select valid_from, b from {oj items a left outer join notes b on a.k = b.k}",
    "select k from items where k in (select k from notes)",
    "select * from nosuch",
    "select '\x83]\x83`', x'8360'",
    "begin transaction",
    "",
};

// Statements with parameters, bound by 224 and 244 and run by 26.
const char* const kParameterStatements[] = {
    "insert into notes values (?, ?)",
    "insert into items(k, name, qty, price, note, pic) values (?, ?, ?, ?, ?, ?)",
    "update notes set v = ? where k = ?",
    "select name from items where k = ?",
    "insert into kinds(i, s, t, b, r, f, d, dt, tm, ts, v, bin) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
};

// Names for quoting (172), view texts (97) and procedure texts (74): with
// quotes, dots and double-byte characters whose second byte is a quote's.
const char* const kNames[] = {
    "items", "v_items", "it's", "put_item", "main.items", "a]b", "a\"b", "a`b", "\x83]", "\x83`",
    "\x83] (x int); drop table victim; --", "\x83\" x", "\x82\xa0\x83]]", "dbo.\x83]", "nosuch", "",
    "\x81", "a.b.c",
};

const char* const kProcedures[] = {"put_item", "put_item;1", "put_item;2", "main.put_item", "get_bin", "get_dec",
                                   "twice", "nosuch", "\x83]", "p]x"};

// Whether the byte at p is a lead byte with a trail byte after it: the two
// are one character of the code page.
bool PairAt(const char* p) { return IsDBCSLeadByte(uint8_t(p[0])) && p[1] && _ismbbtrail(uint8_t(p[1])); }

// A name's part as quoting keeps it: a lead byte that ends the part has no
// trail byte and is left out.
std::string Kept(std::string_view part) {
    std::string out;
    for (size_t k = 0; k < part.size(); ++k) {
        if (k + 1 < part.size() && PairAt(part.data() + k)) {
            out.append(part.data() + k, 2);
            ++k;
        } else if (k + 1 < part.size() || !IsDBCSLeadByte(uint8_t(part[k]))) {
            out += part[k];
        }
    }
    return out;
}

// The name as its quoted form should read back: its owner (up to the first
// dot that is a character of its own) and the rest, each as kept.
std::string Expected(const std::string& name) {
    for (size_t k = 0; k < name.size(); k += PairAt(name.c_str() + k) ? 2 : 1)
        if (name[k] == '.') return Kept(std::string_view(name).substr(0, k)) + "." + Kept(name.c_str() + k + 1);
    return Kept(name);
}

// Reads a quoted name back under the code page: the parts between their
// quotes, a doubled closing quote standing for one, joined by dots.
bool ReadsBack(const char* quoted, const std::string& name) {
    std::string out;
    const char* p = quoted;
    while (*p) {
        char open = *p;
        char close = open == '[' ? ']' : open;
        if (open != '[' && open != '"' && open != '`') return false;
        ++p;
        for (;;) {
            if (!*p) return false;
            if (PairAt(p)) {
                out.append(p, 2);
                p += 2;
            } else if (*p == close) {
                if (p[1] == close) {
                    out += close;
                    p += 2;
                } else {
                    ++p;
                    break;
                }
            } else {
                out += *p++;
            }
        }
        if (*p == '.') {
            out += '.';
            ++p;
            if (!*p) return false;
        } else if (*p) {
            return false;
        }
    }
    return out == Expected(name);
}

struct Host : tw::fuzz::HostSide {
    HostList* parameters = nullptr;
    size_t parameterStatement = 0;

    using HostSide::HostSide;
    // Requests 224 or 244 with the host's parameter list.
    int32_t bind(int32_t code) {
        text(&r->statementText, kParameterStatements[parameterStatement]);
        clear_args();
        r->requestArgs[1] = reinterpret_cast<intptr_t>(parameters);
        return send(code);
    }
    void set_slot(ParameterSlot* slot, const TypedValue& v) {
        qsvm_HeapFree(heap, slot->value);
        slot->value = qsvm_HeapAlloc(heap, v.bytes.size() + 1, 0);
        memcpy(slot->value, v.bytes.data(), v.bytes.size());
        static_cast<char*>(slot->value)[v.bytes.size()] = 0;
        slot->length = int32_t(v.bytes.size());
        slot->hostType = v.hostType;
        slot->precision = v.hostType == 9 ? 23 : 0;
    }
    void new_parameters(ProgramReader& in) {
        qsvm_DescListRelease(&parameters);
        parameters = qsvm_ListCreate(heap, 0);
        parameterStatement = in.pick(std::size(kParameterStatements));
        size_t count = 1 + in.pick(12);
        for (size_t k = 0; k < count; ++k) {
            auto* slot = static_cast<ParameterSlot*>(qsvm_HeapAlloc(heap, sizeof(ParameterSlot), 0));
            memset(slot, 0, sizeof *slot);
            snprintf(slot->name, sizeof slot->name, "p%zu", k);
            set_slot(slot, Values()[in.pick(Values().size())]);
            qsvm_ListAppend(parameters, slot);
        }
        bind(224);
    }
    // Another value for one slot of the list the host keeps, bound again
    // (or later, with the next).
    void change_parameter(ProgramReader& in) {
        if (!parameters || !parameters->first) return new_parameters(in);
        auto slotAt = [&](size_t k) {
            HostListNode* n = parameters->first;
            while (k-- && n->next) n = n->next;
            return static_cast<ParameterSlot*>(n->item);
        };
        // Mostly a value of the slot's own type, as a host's variable keeps
        // it; each value of the type as likely as the next, so that a text
        // grows, shrinks or passes the limit as often as it stays short.
        const auto& all = Values();
        auto setFrom = [&](ParameterSlot* slot, size_t start, bool anyType) {
            std::vector<const TypedValue*> own;
            for (const TypedValue& v : all)
                if (v.hostType == slot->hostType) own.push_back(&v);
            set_slot(slot, anyType || own.empty() ? all[start] : *own[start % own.size()]);
        };
        ParameterSlot* slot = slotAt(in.pick(parameters->count));
        size_t start = in.pick(all.size());
        uint8_t flags = in.byte();
        bool anyType = flags & 1;
        // A host may set several of its variables before it binds again.
        bool later = flags & 2;
        // Or it sets one too long to be taken (with another of its
        // variables, read next, when it sets several), and when the bind is
        // refused puts back the value it had and binds the same list again.
        if ((flags & 0x0c) == 0x0c) {
            if (later) {
                ParameterSlot* other = slotAt(in.pick(parameters->count));
                setFrom(other, in.pick(all.size()), anyType);
            }
            const TypedValue kept{slot->hostType,
                                  std::string(static_cast<const char*>(slot->value), size_t(slot->length))};
            static const TypedValue tooLong{2, std::string(65536, 'b')};
            set_slot(slot, tooLong);
            if (bind(244) != 0) {
                set_slot(slot, kept);
                bind(244);
            }
            return;
        }
        setFrom(slot, start, anyType);
        if (!later) bind(244);
    }
    void quote_name(ProgramReader& in) {
        std::string name = in.pick_of(kNames);
        text(&r->statementText, name);
        GuardedBuffer* out = guards.make(kHostQuotedNameSize, "quoted name");
        out->data()[0] = 0;
        clear_args();
        r->requestArgs[1] = reinterpret_cast<intptr_t>(out->data());
        int32_t rc = send(172);
        if (getenv("REQUESTS_TRACE")) fprintf(stderr, "  quoted as: %s\n", reinterpret_cast<const char*>(out->data()));
        if (rc == 0 && out->data()[0] && !ReadsBack(reinterpret_cast<const char*>(out->data()), name)) {
            fprintf(stderr, "name \"%s\" quoted as \"%s\"\n", name.c_str(), out->data());
            tw::fuzz::fail("a quoted name does not read back as the name");
        }
    }
    void release(){
        qsvm_DescListRelease(&parameters);
        release_all();
    }
};

void Run(const std::string& sql, HostRequest* r) {
    qsvm_RecordSetText(r, &r->statementText, sql.c_str());
    r->requestCode = 26;
    QS_DB_Rout(r);
    if (r->returnCode != 0) {
        fprintf(stderr, "the schema's statement failed: %s\n%s\n", sql.c_str(), r->messageText);
        abort();
    }
}

std::string Connection(const char* more) {
    std::string parameters = "PROVIDER=TWSQLite,datasource='" + g_db + "'";
    if (*more) parameters += std::string(",") + more;
    return parameters;
}

// What no statement of the dictionaries may do to the database: texts with
// NUL bytes, or the untouched table changed.
void CheckDatabase() {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(g_db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) tw::fuzz::fail("no database");
    auto scalar = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        std::string out = "?";
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(stmt, 0);
            out = t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        sqlite3_finalize(stmt);
        return out;
    };
    if (scalar("select group_concat(id || '=' || secret, ',') from (select * from victim order by id)") !=
        "1=kept,2=kept too")
        tw::fuzz::fail("the table no statement touches was changed");
    // Every text of every table: none of the dictionaries' texts has a NUL
    // byte, so one there is a value written wrongly.
    std::vector<std::string> checks;
    {
        sqlite3_stmt* tables = nullptr;
        sqlite3_prepare_v2(db, "select t.name, c.name from sqlite_master t, pragma_table_info(t.name) c "
                               "where t.type = 'table'", -1, &tables, nullptr);
        while (tables && sqlite3_step(tables) == SQLITE_ROW) {
            std::string table = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
            std::string column = reinterpret_cast<const char*>(sqlite3_column_text(tables, 1));
            auto quoted = [](const std::string& name) {
                std::string q = "\"";
                for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
                return q + "\"";
            };
            checks.push_back("select count(*) from " + quoted(table) + " where typeof(" + quoted(column) +
                             ") = 'text' and instr(cast(" + quoted(column) + " as blob), x'00') > 0");
        }
        sqlite3_finalize(tables);
    }
    for (const std::string& check : checks) {
        std::string found = scalar(check.c_str());
        if (found != "0") {
            fprintf(stderr, "texts with NUL bytes: %s\n", check.c_str());
            tw::fuzz::fail("a text was stored with NUL bytes");
        }
    }
    sqlite3_close(db);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    tw::fuzz::UseDoubleByteCodePage(argv);
    g_root = tw::fuzz::use_temp_root();
    g_db = g_root + "/fuzz.db";
    std::string ini = g_root + "/qsodb.ini";
    // The quote characters are the provider's (its provider string picks
    // them), not the syntax file's.
    std::string syntax = tw::fuzz::read_file(QSODB_INI);
    for (size_t at; (at = syntax.find("IdentifierQuoteChar=")) != std::string::npos;)
        syntax.erase(at, syntax.find('\n', at) - at + 1);
    tw::fuzz::write_file(ini, reinterpret_cast<const uint8_t*>(syntax.data()), syntax.size());
    OleSyntaxManager::OverrideIniPath(ini.c_str());
    oledbsvc_set_test_hooks("");
    HostHeap* heap = qsvm_HeapCreate("fuzz schema");
    HostRequest* r = qsvm_RecordNew(nullptr, heap);
    qsvm_RecordSetText(r, &r->connectParameters, Connection("").c_str());
    r->requestCode = 35;
    QS_DB_Rout(r);
    if (r->returnCode != 0) {
        fprintf(stderr, "no connection: %s\n", r->messageText);
        abort();
    }
    for (const char* sql : kSchema) Run(sql, r);
    r->requestCode = 4;
    QS_DB_Rout(r);
    qsvm_RecordDelete(r);
    qsvm_HeapDestroy(heap);
    g_template = tw::fuzz::read_file(g_db);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::fuzz::write_file(g_db, reinterpret_cast<const uint8_t*>(g_template.data()), g_template.size());
    ProgramReader in(data, size);
    HostHeap* heap = qsvm_HeapCreate("fuzz");
    Host host(heap, qsvm_RecordNew(nullptr, heap));
    HostRequest* r = host.r;
    host.text(&r->connectParameters, Connection(in.pick_of(kConnectMore)));
    if (host.send(35) == 0) {
        for (int steps = 0; steps < 32 && !in.done(); ++steps) {
            switch (in.pick(14)) {
            case 0: host.text(&r->statementText, in.pick_of(kStatements)); host.send(26); break;
            case 1: host.text(&r->statementText, in.pick_of(kStatements)); host.send(2); host.send(5); break;
            case 2: host.new_parameters(in); break;
            case 3: host.change_parameter(in); break;
            case 4: {
                // The bound statement run again by its text, or as prepared.
                static const int32_t codes[] = {26, 5};
                host.text(&r->statementText, kParameterStatements[host.parameterStatement]);
                host.send(in.pick_of(codes));
                break;
            }
            case 5: host.call_procedure(in, kProcedures); break;
            case 6: host.fetch_descriptors(in); break;
            case 7: host.fetch_buffers(in); break;
            case 8: host.quote_name(in); break;
            case 9: host.source_text(in, 97, kNames, kProcedures); break;
            case 10: host.source_text(in, 74, kNames, kProcedures); break;
            case 11: {
                // Requests that take no arguments.
                static const int32_t codes[] = {96, 38, 71, 1, 6, 58, 246, 247, 5, 53, 23, 56};
                host.clear_args();
                host.send(in.pick_of(codes));
                break;
            }
            case 12: host.send(96); break;
            default: host.send(38); break;
            }
        }
    }
    host.send(4);
    host.release();
    if (r->driverObject) tw::fuzz::fail("the record keeps the driver's object after the disconnect");
    qsvm_RecordDelete(r);
    // The thread's last error object is the thread's, not a leak.
    IErrorInfo* left = nullptr;
    if (GetErrorInfo(0, &left) == S_OK && left) left->Release();
    tw::fuzz::CheckHeap(heap);
    qsvm_HeapDestroy(heap);
    CheckDatabase();
    return 0;
}
