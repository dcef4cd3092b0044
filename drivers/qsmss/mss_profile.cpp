// The driver's profile pages (Connection, System, Transaction, Syntax and
// Network) through its export ProfileControlInfo: fixed records for the
// life of the library, the choice tables of its four combo boxes and the
// driver's own step for them.
#include <cstring>
#include <string>

#include "dbcs.h"
#include "mss_module.h"
#include "mss_resources.h"
#include "profile.h"
#include "qsvm/qsvm.h"

namespace {

constexpr int32_t kPageValue = 546;

const ProfileChoice kScrollChoices[] = {
    {6000, "Forward"}, {6001, "Insensitive"}, {6002, "KeySet"}, {6003, "Dynamic"}, {-1, ""}};
const ProfileChoice kLockChoices[] = {{6004, "Lock"}, {6005, "Opt"}, {6006, "OptVal"}, {6007, "ReadOnly"}, {-1, ""}};
const ProfileChoice kIsolationChoices[] = {{6008, "RU"}, {6009, "RC"}, {6010, "RR"},
                                           {6011, "TS"}, {6012, "Def"}, {-1, ""}};
const ProfileChoice kOuterJoinChoices[] = {{6014, "ANSI"}, {6013, "QS"}, {-1, ""}};

bool IsEnd(const ProfileChoice& row) { return row.stringId <= 0 && row.value[0] == 0; }

std::string Shown(const ProfileChoice& row) {
    char text[100] = {};
    MssLoadString(UINT(row.stringId), text, sizeof text);
    return text;
}

// A drop-down whose text may be typed, not only chosen.
bool Typed(HWND combo) { return (GetWindowLongA(combo, GWL_STYLE) & 0x3) == CBS_DROPDOWN; }

void FreeValue(const ProfileStepTarget& t) { ProfileSetValue(t.control, t.heap, nullptr); }

// The choice step of the driver's combo boxes: 0 fills the box and
// selects the default, 1 shows the current value (or types it, in a box
// that takes typed text), 2 reads the choice back into the value.
int32_t ComboStep(int32_t code, const ProfileStepTarget& t, const ProfileChoice* table) {
    HWND combo = GetDlgItem(t.page, t.controlId);
    switch (code) {
    case kProfileFill: {
        for (const ProfileChoice* row = table; !IsEnd(*row); ++row) {
            std::string shown = Shown(*row);
            LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
            if (at >= 0 && t.control->defaultValue[0] && DbcsEqualNoCase(row->value, t.control->defaultValue))
                SendMessageA(combo, CB_SETCURSEL, WPARAM(at), 0);
        }
        return 0;
    }
    case kProfileShow: {
        if (!t.control->value) return 0;
        bool selected = false;
        for (const ProfileChoice* row = table; !IsEnd(*row) && !selected; ++row) {
            if (!DbcsEqualNoCase(row->value, t.control->value)) continue;
            std::string shown = Shown(*row);
            LRESULT at = SendMessageA(combo, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(shown.c_str()));
            if (at == CB_ERR) continue;
            SendMessageA(combo, CB_SETCURSEL, WPARAM(at), 0);
            selected = true;
        }
        if (!selected && Typed(combo)) SetDlgItemTextA(t.page, t.controlId, t.control->value);
        return 0;
    }
    case kProfileReadBack: {
        FreeValue(t);
        int length = int(SendMessageA(combo, WM_GETTEXTLENGTH, 0, 0));
        auto* text = static_cast<char*>(qsvm_HeapAlloc(t.heap, size_t(length > 0 ? length : 0) + 1, 0));
        if (!text) return 0;
        text[0] = 0;
        if (length > 0) GetWindowTextA(combo, text, length + 1);
        t.control->value = text;
        if (DbcsEqualNoCase(text, t.control->defaultValue)) {
            FreeValue(t);
            return 0;
        }
        const ProfileChoice* chosen = nullptr;
        for (const ProfileChoice* row = table; !IsEnd(*row) && !chosen; ++row)
            if (Shown(*row) == text) chosen = row;
        // A text that is no choice stays the value, as typed.
        if (!chosen) return Typed(combo) ? 1 : 0;
        if (DbcsEqualNoCase(chosen->value, t.control->defaultValue)) {
            FreeValue(t);
            return 0;
        }
        return ProfileSetValue(t.control, t.heap, chosen->value) ? 1 : 0;
    }
    default: return 0;
    }
}

template <const ProfileChoice* Table, int32_t ControlId>
int32_t ComboHandler(int32_t code, ProfileControlQuery* query) {
    ProfileStepTarget target;
    if (!ProfileTargetOf(query, ControlId, &target)) return -1;
    return ComboStep(code, target, Table);
}

const ProfileControlSpec kConnectionControls[] = {
    {8000, "Profile", 0, "", nullptr},
    {8001, "ServerName", 1, "", nullptr},
    {8002, "LogId", 1, "", nullptr},
    {8003, "LogPass", 1, "", nullptr},
    {8004, "Database", 1, "", nullptr},
    {8005, "Language", 11, "", nullptr},
    {8006, "Lock", 1, "Def", ComboHandler<kIsolationChoices, 8006>},
    {8007, "AutoCommit", 5, "False", nullptr},
    {8008, "CommitOnDisconnect", 14, "Yes", nullptr},
    {8009, "Prompt", 3, "0", nullptr},
    {8010, "DBMS", 6, "MSS", nullptr},
};

const ProfileControlSpec kSystemControls[] = {
    {8101, "QSCatalogOwner", 11, "dbo", nullptr},
    {8102, "Log", 13, "1", nullptr},
    {8103, "SystemProcs", 13, "1", nullptr},
};

const ProfileControlSpec kTransactionControls[] = {
    {8150, "Async", 13, "0", nullptr},
    {8151, "DBGetTime", 12, "0", nullptr},
    {8152, "CursorLock", 11, "Opt", ComboHandler<kLockChoices, 8152>},
    {8153, "CursorScroll", 23, "Dynamic", ComboHandler<kScrollChoices, 8153>},
    {8154, "StaticBind", 19, "1", nullptr},
    {8155, "MaxConnect", 12, "25", nullptr},
};

const ProfileControlSpec kSyntaxControls[] = {
    {8200, "DBTextLimit", 11, "", nullptr},
    {8201, "DateTimeAllowed", 14, "No", nullptr},
    {8202, "OptSelectBlob", 13, "0", nullptr},
    {8203, "AtAtIdentity", 13, "0", nullptr},
    {8204, "OJSyntax", 11, "ANSI", ComboHandler<kOuterJoinChoices, 8204>},
};

const ProfileControlSpec kNetworkControls[] = {
    {8050, "AppName", 11, "", nullptr},
    {8051, "Host", 11, "", nullptr},
    {8052, "PacketSize", 12, "512", nullptr},
    {8053, "Secure", 13, "0", nullptr},
};

template <size_t N>
constexpr int32_t CountOf(const ProfileControlSpec (&)[N]) {
    return int32_t(N);
}

const ProfilePageSpec kPages[] = {
    {7030, kPageValue, 8000, kConnectionControls, CountOf(kConnectionControls)},
    {7031, kPageValue, 8101, kSystemControls, CountOf(kSystemControls)},
    {7032, kPageValue, 8150, kTransactionControls, CountOf(kTransactionControls)},
    {7033, kPageValue, 8200, kSyntaxControls, CountOf(kSyntaxControls)},
    {7034, kPageValue, 8050, kNetworkControls, CountOf(kNetworkControls)},
};

const ProfileDefinition kMssProfile = {kPages, 5, kMssProfileTitle, kMssProfileShortName, sizeof(ProfileBlock), nullptr,
                                       MssInstance};

} // namespace

extern "C" __attribute__((visibility("default"))) int32_t ProfileControlInfo(int32_t code, ProfileControlQuery* query) {
    return ProfileControlInfoRunFixed(kMssProfile, code, query);
}
