// The pages, controls and choice tables of qsole's profile, and the
// handlers of its provider, data-source and data-link controls.

#include "ole_profile.h"

#include <cstring>

#include "ole_module.h"
#include "ole_provider_list.h"
#include "ole_resources.h"
#include "ole_transaction.h"
#include "oledb/api.h"
#include "qsvm/qsvm.h"
#include "wait_cursor.h"

namespace {

constexpr int32_t kPageValue = 607;
constexpr int32_t kProviderControl = 8001;
constexpr int32_t kDataSourceControl = 8002;
constexpr int32_t kDataLinkEnable = 8007;
constexpr int32_t kDataLinkFile = 8008;
constexpr int32_t kDataLinkBrowse = 8009;
constexpr int32_t kMaxProviders = 50;
constexpr size_t kDataLinkBuffer = 260;

// --- Fixed choices --------------------------------------------------------------

const ProfileChoice kPromptChoices[] = {{6117, "(Not Set)"},
                                        {6096, "DBPROMPT_PROMPT"},
                                        {6097, "DBPROMPT_COMPLETE"},
                                        {6098, "DBPROMPT_COMPLETEREQUIRED"},
                                        {6099, "DBPROMPT_NOPROMPT"},
                                        {-1, ""}};
const ProfileChoice kImpersonationChoices[] = {{6117, "(Not Set)"},
                                               {6105, "DB_IMP_LEVEL_ANONYMOUS"},
                                               {6106, "DB_IMP_LEVEL_IDENTIFY"},
                                               {6107, "DB_IMP_LEVEL_IMPERSONATE"},
                                               {6108, "DB_IMP_LEVEL_DELEGATE"},
                                               {-1, ""}};
const ProfileChoice kProtectionChoices[] = {{6117, "(Not Set)"},
                                            {6109, "DB_PROT_LEVEL_NONE"},
                                            {6110, "DB_PROT_LEVEL_CONNECT"},
                                            {6111, "DB_PROT_LEVEL_CALL"},
                                            {6112, "DB_PROT_LEVEL_PKT"},
                                            {6113, "DB_PROT_LEVEL_PKT_INTEGRITY"},
                                            {6114, "DB_PROT_LEVEL_PKT_PRIVACY"},
                                            {-1, ""}};
const ProfileChoice kOuterJoinChoices[] = {{6126, "ANSI_Escape"}, {6125, "ANSI"}, {6124, "QS"}, {-1, ""}};
const ProfileChoice kIsolationChoices[] = {{6119, "RU"}, {6120, "RC"}, {6121, "RR"},
                                           {6122, "TS"}, {6123, "TC"}, {-1, ""}};
const ProfileChoice kModeChoices[] = {{6100, "DB_MODE_READ"},
                                      {6101, "DB_MODE_WRITE"},
                                      {6115, "DB_MODE_READWRITE"},
                                      {6102, "DB_MODE_SHARE_DENY_READ"},
                                      {6103, "DB_MODE_SHARE_DENY_WRITE"},
                                      {6116, "DB_MODE_SHARE_EXCLUSIVE"},
                                      {6104, "DB_MODE_SHARE_DENY_NONE"},
                                      {-1, ""}};
const ProfileChoice kServiceChoices[] = {{1231, "DBPROPVAL_OS_ENABLEALL"},
                                         {1232, "DBPROPVAL_OS_TXNENLISTMENT"},
                                         {1233, "DBPROPVAL_OS_RESOURCEPOOLING"},
                                         {-1, ""}};

template <const ProfileChoice* Table, int32_t ControlId>
constexpr ProfileHandler ComboHandler = ProfileChoiceHandler<ProfileComboStep, Table, ControlId>;

template <const ProfileChoice* Table, int32_t ControlId>
constexpr ProfileHandler ListHandler = ProfileChoiceHandler<ProfileListStep, Table, ControlId>;

// --- The provider, data-source and data-link controls ------------------------------

OleProfileBlock* Block() { return reinterpret_cast<OleProfileBlock*>(ProfileCurrentBlock()); }

void CopyChoice(ProfileChoice* row, const char* text) {
    row->stringId = 0;
    size_t n = strnlen(text, kProfileChoiceLimit);
    memcpy(row->value, text, n);
    row->value[n] = 0;
}

// The profile code's record and transaction, made on the first fill.
bool EnsureEnumeration(OleProfileBlock* block, HostHeap* heap) {
    if (!block->record) {
        auto* record = static_cast<HostRequest*>(qsvm_HeapAlloc(heap, sizeof(HostRequest), 0));
        if (!record) return false;
        memset(record, 0, sizeof *record);
        record->hostHeap = heap;
        record->heapTag = 0;
        block->record = record;
    }
    if (!block->transaction) {
        block->transaction = OleTransaction::Create(block->record);
        block->record->driverObject = block->transaction;
    }
    return block->transaction != nullptr;
}

// Fills the DATASOURCE control with the data sources of the provider; the
// answer of the listing.
HRESULT RefillDataSources(OleProfileBlock* block, const ProfileControlQuery* query, const ProfilePage* page,
                          const char* provider) {
    HRESULT hr = block->transaction->ListProviderDataSources(provider);
    if (FAILED(hr)) return hr;
    auto* list = reinterpret_cast<HostList*>(block->record->result);
    ProfileChoice* rows = nullptr;
    if (list && list->count > 0) {
        rows = static_cast<ProfileChoice*>(qsvm_New(sizeof(ProfileChoice) * (size_t(list->count) + 1)));
        if (rows) {
            size_t n = 0;
            for (HostListNode* node = list->first; node && n < list->count; node = node->next) {
                auto* item = static_cast<HostDataSourceItem*>(node->item);
                if (item && item->name) CopyChoice(&rows[n++], item->name);
            }
            rows[n] = ProfileChoice{0, ""};
        }
    }
    SendDlgItemMessageA(query->pageWindow, kDataSourceControl, CB_RESETCONTENT, 0, 0);
    ProfileControl* target = ProfilePageControl(page, kDataSourceControl);
    HostHeap* heap = ProfileValueHeap(query);
    if (rows && target && heap)
        ProfileComboStep(kProfileFill, ProfileStepTarget{query->pageWindow, target, kDataSourceControl, heap}, rows);
    qsvm_Delete(rows);
    return hr;
}

// The provider whose data sources the DATASOURCE control shows.
bool RememberProvider(OleProfileBlock* block, const char* provider) {
    char* last = qsvm_HeapStrDup(block->record->hostHeap, provider, 0);
    if (!last) return false;
    qsvm_HeapFree(block->record->hostHeap, block->lastProvider);
    block->lastProvider = last;
    return true;
}

int32_t ProviderHandler(int32_t code, ProfileControlQuery* query) {
    const ProfilePage* page = nullptr;
    ProfileControl* control = ProfileQueryControl(query, &page);
    HostHeap* heap = ProfileValueHeap(query);
    OleProfileBlock* block = Block();
    if (!control || !heap || !block) return -1;
    HWND combo = GetDlgItem(query->pageWindow, kProviderControl);
    switch (code) {
    case kProfileFill: {
        if (!EnsureEnumeration(block, heap)) return 0;
        if (FAILED(block->transaction->ListProviders())) return 0;
        ProfileChoice rows[kMaxProviders + 1];
        int32_t n = 0;
        auto* list = reinterpret_cast<HostList*>(block->record->result);
        for (HostListNode* node = list ? list->first : nullptr; node && n < kMaxProviders; node = node->next) {
            char* name = nullptr;
            static_cast<ProviderEntry*>(node->item)->GetName(&name);
            if (!name) continue;
            CopyChoice(&rows[n++], name);
            qsvm_HeapFree(block->record->hostHeap, name);
        }
        rows[n] = ProfileChoice{0, ""};
        return ProfileComboStep(kProfileFill, ProfileStepTarget{query->pageWindow, control, kProviderControl, heap},
                                rows);
    }
    case kProfileShow: {
        if (!control->value || !control->value[0]) return 0;
        LRESULT at = SendMessageA(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(control->value));
        if (at == CB_ERR) {
            SetDlgItemTextA(query->pageWindow, kProviderControl, control->value);
            return 0;
        }
        SendMessageA(combo, CB_SETCURSEL, WPARAM(at), 0);
        if (block->transaction) {
            WaitCursor wait;
            // The data sources shown are now this provider's: reading the
            // same provider back must not list them again, which would
            // empty the data source the profile holds.
            if (SUCCEEDED(RefillDataSources(block, query, page, control->value))) RememberProvider(block, control->value);
        }
        return 0;
    }
    case kProfileReadBack: {
        ProfileSetValue(control, heap, nullptr);
        int length = int(SendMessageA(combo, WM_GETTEXTLENGTH, 0, 0));
        if (length <= 0) return 0;
        auto* text = static_cast<char*>(qsvm_HeapAlloc(heap, size_t(length) + 1, 0));
        if (!text) return 0;
        GetWindowTextA(combo, text, length + 1);
        control->value = text;
        // The same provider as before: its data sources are there already.
        if (block->lastProvider && strcmp(block->lastProvider, text) == 0) return 1;
        if (!block->record || !block->transaction) return 1;
        WaitCursor wait;
        if (!RememberProvider(block, text)) return 0;
        RefillDataSources(block, query, page, text);
        return 1;
    }
    default: return 0;
    }
}

// The data-link box (8007) stores "1" or "0"; the file (8008) is the
// DATALINK value. Unticking the box, or emptying the file, clears DATALINK.
int32_t DataLinkHandler(int32_t code, ProfileControlQuery* query) {
    const ProfilePage* page = nullptr;
    ProfileControl* control = ProfileQueryControl(query, &page);
    HostHeap* heap = ProfileValueHeap(query);
    ProfileControl* enable = ProfilePageControl(page, kDataLinkEnable);
    ProfileControl* file = ProfilePageControl(page, kDataLinkFile);
    if (!control || !heap || !enable || !file) return -1;
    HWND window = query->pageWindow;
    auto enableFile = [&](BOOL on) {
        EnableWindow(GetDlgItem(window, kDataLinkFile), on);
        EnableWindow(GetDlgItem(window, kDataLinkBrowse), on);
    };
    switch (code) {
    case kProfileShow: {
        bool linked = file->value && file->value[0] && !(enable->value && strcmp(enable->value, "0") == 0);
        if (linked) SetDlgItemTextA(window, kDataLinkFile, file->value);
        enableFile(linked);
        CheckDlgButton(window, kDataLinkEnable, linked ? BST_CHECKED : BST_UNCHECKED);
        return 0;
    }
    case kProfileReadBack: {
        bool ticked = IsDlgButtonChecked(window, kDataLinkEnable) == BST_CHECKED;
        if (!ticked) {
            SetDlgItemTextA(window, kDataLinkFile, "");
            enableFile(FALSE);
            ProfileSetValue(file, heap, nullptr);
            if (control != enable) return 0;
            return ProfileSetValue(enable, heap, "0") ? 1 : 0;
        }
        enableFile(TRUE);
        if (control == enable) {
            // Ticked is the default.
            ProfileSetValue(enable, heap, nullptr);
            return 0;
        }
        char text[kDataLinkBuffer];
        GetDlgItemTextA(window, kDataLinkFile, text, sizeof text);
        if (!text[0]) {
            ProfileSetValue(file, heap, nullptr);
            return 0;
        }
        return ProfileSetValue(file, heap, text) ? 1 : 0;
    }
    default: return 0;
    }
}

// The "..." button: the Data Links file dialog puts the chosen file into
// 8008, from which the data-link handler reads it back.
int32_t BrowseHandler(int32_t code, ProfileControlQuery* query) {
    ProfileControl* control = ProfileQueryControl(query);
    HostHeap* heap = ProfileValueHeap(query);
    if (!control || !heap) return -1;
    if (code != kProfileReadBack) return 0;
    CoInitialize(nullptr);
    IDBPromptInitialize* prompt = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_DataLinks, nullptr, CLSCTX_INPROC_SERVER, IID_IDBPromptInitialize,
                                   reinterpret_cast<void**>(&prompt)))) {
        LPOLESTR file = nullptr;
        prompt->PromptFileName(query->pageWindow, 0, nullptr, nullptr, &file);
        if (file && file[0]) {
            char* ansi = qsvm_WideToAnsi(heap, file, 0);
            if (ansi) SetDlgItemTextA(query->pageWindow, kDataLinkFile, ansi);
            qsvm_HeapFree(heap, ansi);
        }
        prompt->Release();
        CoTaskMemFree(file);
    }
    CoUninitialize();
    return 0;
}

// Code 8: the profile code's enumeration goes with the block.
void ReleaseConnectionPart(ProfileBlock* common) {
    auto* block = reinterpret_cast<OleProfileBlock*>(common);
    if (block->record) qsvm_HeapFree(block->record->hostHeap, block->lastProvider);
    block->lastProvider = nullptr;
    if (block->transaction) block->transaction->Release();
    block->transaction = nullptr;
    if (block->record) {
        block->record->driverObject = nullptr;
        qsvm_RecordFree(block->record);
    }
    block->record = nullptr;
}

// --- Pages ---------------------------------------------------------------------------

const ProfileControlSpec kConnectionControls[] = {
    {8000, "Profile", 0, "", nullptr},
    {8001, "PROVIDER", 11, "", ProviderHandler},
    {8002, "DATASOURCE", 11, "", nullptr},
    {8003, "LogId", 1, "", nullptr},
    {8004, "LogPass", 1, "", nullptr},
    {8005, "LOCATION", 11, "", nullptr},
    {8006, "PROVIDERSTRING", 11, "", nullptr},
    {8007, "DataLink Enable", 10, "1", DataLinkHandler},
    {8008, "DATALINK", 11, "", DataLinkHandler},
    {8009, "DataLink Browse", 21, "", BrowseHandler},
};

const ProfileControlSpec kSystemControls[] = {
    {8050, "QSCatalogOwner", 11, "", nullptr},
    {8051, "ServiceComponents", 11, "DBPROPVAL_OS_ENABLEALL", ListHandler<kServiceChoices, 8051>},
    {8052, "LCID", 12, "", nullptr},
    {8053, "CommitOnDisconnect", 14, "Yes", nullptr},
    {8054, "DBMS", 6, "OLE", nullptr},
    {8055, "AutoCommit", 5, "False", nullptr},
    {8056, "INIT_PROMPT", 11, "(Not Set)", ComboHandler<kPromptChoices, 8056>},
    {8057, "TIMEOUT", 12, "", nullptr},
    {8058, "StaticBind", 14, "Yes", nullptr},
};

const ProfileControlSpec kTransactionControls[] = {
    {8100, "Block", 12, "", nullptr},
    {8101, "QSMaxBlobSize", 12, "327670", nullptr},
    {8102, "MODE", 11, "", ListHandler<kModeChoices, 8102>},
    {8103, "Lock", 1, "TS", ComboHandler<kIsolationChoices, 8103>},
};

const ProfileControlSpec kSyntaxControls[] = {
    {8150, "DelimitIdentifier", 17, "", nullptr},
    {8151, "IdentifierQuoteChar", 11, "", nullptr},
    {8152, "DateFormat", 11, "", nullptr},
    {8153, "DateTimeFormat", 11, "", nullptr},
    {8154, "TimeFormat", 11, "", nullptr},
    {8155, "DecimalSeparator", 11, ".", nullptr},
    {8156, "OJSyntax", 11, "ANSI_Escape", ComboHandler<kOuterJoinChoices, 8156>},
};

const ProfileControlSpec kSecurityControls[] = {
    {8200, "ENCRYPTPASSWORD", 15, "False", nullptr},
    {8201, "MASKPASSWORD", 15, "False", nullptr},
    {8202, "CACHEAUTHENTICATION", 15, "False", nullptr},
    {8203, "PERSISTENCRYPTED", 15, "False", nullptr},
    {8204, "PERSISTSENSITIVE", 15, "False", nullptr},
    {8205, "INTEGRATEDSECURITY", 11, "", nullptr},
    {8206, "IMPERSONATIONLEVEL", 11, "(Not Set)", ComboHandler<kImpersonationChoices, 8206>},
    {8207, "PROTECTIONLEVEL", 11, "(Not Set)", ComboHandler<kProtectionChoices, 8207>},
};

const ProfilePageSpec kPages[] = {
    ProfilePageOf(kProfileConnectionPage, kPageValue, 8000, kConnectionControls),
    ProfilePageOf(7031, kPageValue, 8050, kSystemControls),
    ProfilePageOf(7032, kPageValue, 8100, kTransactionControls),
    ProfilePageOf(7033, kPageValue, 8150, kSyntaxControls),
    ProfilePageOf(7034, kPageValue, 8200, kSecurityControls),
};

} // namespace

const ProfileDefinition kOleProfile = {kPages, 5, 7029, 7035, sizeof(OleProfileBlock), ReleaseConnectionPart,
                                       DriverInstance};

extern "C" int32_t ProfileControlInfo(int32_t code, ProfileControlQuery* query) {
    return ProfileControlInfoRun(kOleProfile, code, query);
}
