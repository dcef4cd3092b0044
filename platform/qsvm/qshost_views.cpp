#include "qshost_views.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "profile.h"
#include "w32/windows.h"

namespace {

// --- Dialogs on the console ------------------------------------------------------------

void show(HWND dialog) {
    int n = w32_dialog_describe(dialog, nullptr, 0);
    std::string text(size_t(n) + 1, '\0');
    w32_dialog_describe(dialog, text.data(), n + 1);
    text.resize(size_t(n));
    printf("%s", text.c_str());
    fflush(stdout);
}

void answer_on_console(HWND dialog, void*) {
    show(dialog);
    bool terminal = isatty(fileno(stdin));
    std::string line;
    for (;;) {
        if (terminal) {
            printf("dialog> ");
            fflush(stdout);
        }
        if (!std::getline(qshost_input(), line)) break;
        char why[256];
        int rc = w32_dialog_act(dialog, line.c_str(), why, sizeof why);
        if (rc == W32_DIALOG_ENDED) return;
        if (rc == W32_DIALOG_SHOW) show(dialog);
        if (rc == W32_DIALOG_BAD) fprintf(stderr, "qshost: %s\n", why);
    }
    // Nobody left to answer: the dialog is cancelled.
    w32_dialog_act(dialog, "cancel", nullptr, 0);
}

} // namespace

std::istream& qshost_input() {
    // The buffers std::cin and std::cout use when they keep in step with the
    // C library's streams.
    struct Console {
        __gnu_cxx::stdio_sync_filebuf<char> input{stdin};
        __gnu_cxx::stdio_sync_filebuf<char> output{stdout};
        std::ostream flushed{&output};
        std::istream in{&input};
        Console() {
            if (isatty(fileno(stdout))) in.tie(&flushed);
        }
    };
    static Console console;
    return console.in;
}

namespace {

// --- The Data Sources dialog -----------------------------------------------------------

// Request 227; the connect text chosen becomes the record's parameters, of
// which the provider and the data source are shown.
ViewCommand data_sources(HostRequest* record) {
    qsvm_Send(record, 227);
    printf("227: returnCode %d\n", int(record->returnCode));
    if (record->messageText[0]) printf("message: %s\n", record->messageText);
    if (record->returnCode != 0) return ViewCommand::Failed;
    auto* text = reinterpret_cast<char*>(record->result);
    record->result = 0;
    if (!text) {
        printf("cancelled\n");
        return ViewCommand::Done;
    }
    qsvm_RecordSetText(record, &record->connectParameters, text);
    qsvm_HeapFree(record->hostHeap, text);
    HostParmList* list = nullptr;
    qsvm_ParmParse(record, &list);
    for (const char* key : {"PROVIDER", "DATASOURCE"}) {
        HostParmEntry* e = qsvm_ParmFind(list, key);
        printf("%s=%s\n", key, e && e->text ? e->text : "");
    }
    if (qsvm_ParmFind(list, "PROVIDERSTRING")) printf("PROVIDERSTRING=(set)\n");
    qsvm_ParmFree(record, &list);
    printf("the connect parameters are set (connect uses them)\n");
    return ViewCommand::Done;
}

// --- Profile pages ---------------------------------------------------------------------

typedef int32_t (*ProfileEntry)(int32_t code, ProfileControlQuery* query);

struct Editor {
    ProfileEntry entry = nullptr;
    // The controls the driver's page marks as password controls.
    std::vector<bool> secret;
    ProfileControlQuery query{};
    ProfileValueOwner owner{};
    ProfileValueOwner* ownerWord = &owner;
    HostHeap* heap = nullptr;
};

const char* kPageNames[] = {"connection", "system", "transaction", "syntax", "security"};

std::string class_of(HWND control) {
    char name[32] = {};
    GetClassNameA(control, name, sizeof name);
    for (char* p = name; *p; ++p) *p = char(tolower(static_cast<unsigned char>(*p)));
    return name;
}

bool is_secret(HWND control) {
    return control && class_of(control) == "edit" && (GetWindowLongA(control, GWL_STYLE) & ES_PASSWORD);
}

bool is_check_box(HWND control) {
    DWORD kind = DWORD(GetWindowLongA(control, GWL_STYLE)) & 0x0F;
    return class_of(control) == "button" && (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX || kind == BS_3STATE ||
                                             kind == BS_AUTO3STATE);
}

bool yes(const char* text) {
    for (const char* y : {"yes", "y", "true", "t", "on", "1"})
        if (strcasecmp(text, y) == 0) return true;
    return false;
}

// A value the host keeps for a control without a handler: it is wiped
// before it goes back, since it may be a password.
void free_value(HostHeap* heap, char*& value) {
    if (!value) return;
    memset(value, 0, strlen(value));
    qsvm_HeapFree(heap, value);
    value = nullptr;
}

int32_t call(Editor& e, int32_t code, int index) {
    e.query.index = index;
    return e.entry(code, &e.query);
}

// Shows the values in the page: the handlers fill and show theirs, the host
// sets the others from the values or the defaults.
void fill_page(Editor& e, HWND page) {
    e.query.pageWindow = page;
    e.secret.assign(size_t(e.query.controlCount), false);
    for (int i = 0; i < e.query.controlCount; ++i) {
        ProfileControl& c = e.query.controls[i];
        e.secret[size_t(i)] = is_secret(GetDlgItem(page, c.controlId));
        if (c.handler) {
            call(e, 0, i);
            call(e, 1, i);
            continue;
        }
        HWND control = GetDlgItem(page, c.controlId);
        const char* shown = c.value ? c.value : c.defaultValue;
        if (is_check_box(control)) CheckDlgButton(page, c.controlId, yes(shown) ? BST_CHECKED : BST_UNCHECKED);
        else SetWindowTextA(control, shown);
    }
}

// OK: every handler reads its control back, the host the others; a value
// equal to the default is kept as none.
void read_page(Editor& e, HWND page) {
    for (int i = 0; i < e.query.controlCount; ++i) {
        ProfileControl& c = e.query.controls[i];
        if (c.handler) {
            if (c.kind != 21) call(e, 2, i);
            continue;
        }
        HWND control = GetDlgItem(page, c.controlId);
        std::string text;
        if (is_check_box(control)) {
            text = IsDlgButtonChecked(page, c.controlId) == BST_CHECKED ? "Yes" : "No";
            if (yes(c.defaultValue) == (text == "Yes") && c.defaultValue[0]) text = c.defaultValue;
        } else {
            int n = GetWindowTextLengthA(control);
            text.assign(size_t(n > 0 ? n : 0), '\0');
            if (n > 0) GetWindowTextA(control, text.data(), n + 1);
        }
        char* old = c.value;
        free_value(e.heap, old);
        c.value = text.empty() || strcasecmp(text.c_str(), c.defaultValue) == 0
                      ? nullptr
                      : qsvm_HeapStrDup(e.heap, text.c_str(), 0);
        if (is_secret(control)) memset(text.data(), 0, text.size());
    }
}

INT_PTR CALLBACK page_proc(HWND page, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrA(page, DWLP_USER, l);
        fill_page(*reinterpret_cast<Editor*>(l), page);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    auto* e = reinterpret_cast<Editor*>(GetWindowLongPtrA(page, DWLP_USER));
    int id = LOWORD(w), code = HIWORD(w);
    if (id == IDOK) {
        read_page(*e, page);
        EndDialog(page, 1);
        return TRUE;
    }
    if (id == IDCANCEL) {
        EndDialog(page, 0);
        return TRUE;
    }
    // A click or a choice on a control with a handler is read back at once,
    // as the host's editor does (the data sources follow the provider, the
    // data-link box enables its file).
    int index = id - e->query.firstControlId;
    if (index < 0 || index >= e->query.controlCount || !e->query.controls[index].handler) return FALSE;
    if (code == BN_CLICKED || code == CBN_SELCHANGE) call(*e, 2, index);
    return TRUE;
}

ViewCommand profile(HostDriver* driver, HostRequest* record, const std::string& rest) {
    auto entry = reinterpret_cast<ProfileEntry>(GetProcAddress(qsvm_DriverHandle(driver), "ProfileControlInfo"));
    if (!entry) {
        fprintf(stderr, "qshost: the driver has no profile pages\n");
        return ViewCommand::Failed;
    }
    int page = -1;
    for (int i = 0; i < 5; ++i)
        if (rest == std::to_string(i) || strcasecmp(rest.c_str(), kPageNames[i]) == 0) page = i;
    if (page < 0) {
        fprintf(stderr, "qshost: profile needs a page: 0 to 4, connection, system, transaction, syntax or security\n");
        return ViewCommand::Failed;
    }
    Editor e;
    e.entry = entry;
    e.heap = record->hostHeap;
    e.owner.valueHeap = e.heap;
    e.query.valueOwner = &e.ownerWord;
    entry(7, &e.query);
    e.query.index = page;
    if (entry(3, &e.query) != page) {
        entry(8, &e.query);
        fprintf(stderr, "qshost: the driver describes no page %d\n", page);
        return ViewCommand::Failed;
    }
    int32_t dialogId = e.query.answer;
    // The current values: the record's connect parameters, its login.
    HostParmList* list = nullptr;
    qsvm_ParmParse(record, &list);
    for (int i = 0; i < e.query.controlCount; ++i) {
        ProfileControl& c = e.query.controls[i];
        const char* text = nullptr;
        if (HostParmEntry* p = qsvm_ParmFind(list, c.key)) text = p->text;
        if (strcasecmp(c.key, "LogId") == 0) text = record->loginId;
        if (strcasecmp(c.key, "LogPass") == 0) text = record->loginPassword;
        if (text && *text) c.value = qsvm_HeapStrDup(e.heap, text, 0);
    }
    qsvm_ParmFree(record, &list);

    int32_t ended = 0;
    intptr_t ran = qsvm_DialogBoxParam(qsvm_DriverHandle(driver), dialogId, nullptr, page_proc,
                                       reinterpret_cast<intptr_t>(&e), &ended);
    if (ran != 0) fprintf(stderr, "qshost: the page cannot be shown\n");
    else if (!ended) printf("cancelled\n");
    for (int i = 0; i < e.query.controlCount; ++i) {
        ProfileControl& c = e.query.controls[i];
        char* value = c.value;
        if (ran == 0 && ended && value) {
            // The value of a password control is never shown.
            bool secret = size_t(i) < e.secret.size() && e.secret[size_t(i)];
            printf("%s=%s\n", c.key, secret ? "********" : value);
        }
        free_value(e.heap, value);
        c.value = nullptr;
    }
    entry(8, &e.query);
    return ran == 0 ? ViewCommand::Done : ViewCommand::Failed;
}

// --- Driver information ---------------------------------------------------------------

void print_tree(HWND tree, HTREEITEM node, int depth) {
    for (; node; node = reinterpret_cast<HTREEITEM>(
                     SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(node)))) {
        char text[128] = {};
        TVITEMA item{};
        item.mask = TVIF_TEXT | TVIF_PARAM;
        item.hItem = node;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        printf("%*s%s", depth * 2, "", text);
        if (item.lParam) printf(" [%" PRIdPTR "]", intptr_t(item.lParam));
        printf("\n");
        print_tree(tree,
                   reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(node))),
                   depth + 1);
    }
}

// Request 57 into a tree of the host, opened down to every property.
ViewCommand info(HostRequest* record) {
    HWND tree = CreateWindowExA(0, WC_TREEVIEWA, "", 0, 0, 0, 300, 400, nullptr, nullptr, nullptr, nullptr);
    void* images = qsvm_ImageListCreate();
    IHostTreeOwner* owner = qsvm_TreeHostCreate(tree, images);
    memset(record->requestArgs, 0, sizeof record->requestArgs);
    record->requestArgs[1] = reinterpret_cast<intptr_t>(owner);
    qsvm_Send(record, 57);
    printf("57: returnCode %d\n", int(record->returnCode));
    memset(record->requestArgs, 0, sizeof record->requestArgs);
    auto first = [&](WPARAM code, HTREEITEM node) {
        return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(node)));
    };
    for (HTREEITEM root = first(TVGN_ROOT, nullptr); root; root = first(TVGN_NEXT, root)) {
        qsvm_TreeHostExpand(owner, root);
        for (HTREEITEM group = first(TVGN_CHILD, root); group; group = first(TVGN_NEXT, group))
            qsvm_TreeHostExpand(owner, group);
    }
    print_tree(tree, first(TVGN_ROOT, nullptr), 0);
    owner->Release();
    qsvm_ImageListDestroy(images);
    DestroyWindow(tree);
    return ViewCommand::Done;
}

std::string descriptor_field(const std::string& descriptor, const std::string& key) {
    size_t at = descriptor.find(key + "=");
    if (at == std::string::npos) return "";
    size_t end = descriptor.find('\t', at);
    return descriptor.substr(at + key.size() + 1, end == std::string::npos ? std::string::npos : end - at - key.size() - 1);
}

// Request 298 (kind 1): the driver information object's properties, all
// or the one whose property id is given.
ViewCommand properties(HostRequest* record, const std::string& rest) {
    memset(record->requestArgs, 0, sizeof record->requestArgs);
    record->requestArgs[1] = 1;
    qsvm_Send(record, 298);
    auto* object = reinterpret_cast<IHostExtensionObject*>(record->result);
    record->result = 0;
    if (!object) {
        fprintf(stderr, "qshost: the driver made no driver information\n");
        return ViewCommand::Failed;
    }
    HostStringObject* caption = nullptr;
    object->GetCaption(&caption);
    const char* title = nullptr;
    if (caption) caption->GetText(&title);
    printf("%s\n", title ? title : "");
    if (caption) caption->Release();
    HostPropertyRequest request{};
    request.target = rest.empty() ? -1 : intptr_t(strtol(rest.c_str(), nullptr, 0));
    IUnknown* collection = nullptr;
    object->DescribeProperties(0, &request, &collection);
    std::string group;
    for (int32_t i = 0; i < qsvm_PropertyCount(collection); ++i) {
        HostPropertyView v;
        qsvm_PropertyRead(collection, i, &v);
        std::string g = descriptor_field(v.descriptor, "Group");
        if (g != group) printf("%s\n", (group = g).c_str());
        printf("  %s ", descriptor_field(v.descriptor, "Label").c_str());
        bool secret = descriptor_field(v.descriptor, "Password") == "true";
        switch (v.valueKind) {
        case 1: printf("%s\n", secret ? "********" : v.text); break;
        case 2: printf("%d\n", int(v.number)); break;
        case 3: printf("%s (of %s)\n", v.selection, v.choices); break;
        default: printf("(no value)\n"); break;
        }
    }
    if (collection) collection->Release();
    object->Release();
    return ViewCommand::Done;
}

} // namespace

const char kViewsUsage[] =
    "  datasources            the Data Sources dialog (request 227); its choice becomes the parameters\n"
    "  profile PAGE           a profile page (0 to 4, or connection, system, transaction, syntax,\n"
    "                         security) with the record's parameters; prints the values read back\n"
    "  info                   the driver information tree (request 57), opened down to its properties\n"
    "  properties [ID]        the driver information's properties (request 298), all or one\n"
    "Dialogs are shown as text; each line of standard input is an action on the dialog shown:\n"
    "  text ID TEXT, select ID TEXT, unselect ID TEXT, check ID, uncheck ID, click ID, ok, cancel, show\n";

void qshost_views_init() { w32_set_dialog_answerer(answer_on_console, nullptr); }

ViewCommand qshost_view_command(HostDriver* driver, HostRequest* record, const std::string& command,
                                const std::string& rest) {
    if (command == "datasources") return data_sources(record);
    if (command == "profile") return profile(driver, record, rest);
    if (command == "info") return info(record);
    if (command == "properties") return properties(record, rest);
    return ViewCommand::NotMine;
}
