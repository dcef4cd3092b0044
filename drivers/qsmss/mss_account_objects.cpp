// The user, group and login objects of request 298 (kinds 13, 14 and 15):
// the host's property view shows an existing entry or a new one, and Apply
// runs the system procedure that makes the change.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string.h>
#include <vector>

#include "dbcs.h"
#include "extension_object.h"
#include "mss_context.h"
#include "mss_exec.h"
#include "mss_messages.h"
#include "mss_module.h"
#include "mss_resources.h"
#include "mss_security.h"
#include "qsvm/qsvm.h"

namespace {

constexpr int32_t kUserKind = 13;
constexpr int32_t kGroupKind = 14;
constexpr int32_t kLoginKind = 15;
constexpr size_t kCaptionLimit = 199;
constexpr size_t kUserDatabaseLimit = 599;
constexpr size_t kGroupDatabaseLimit = 149;

std::string Text(UINT id, int size) {
    std::vector<char> buffer(size_t(size) + 1, '\0');
    MssLoadString(id, buffer.data(), size + 1);
    return buffer.data();
}
std::string Label(UINT id) { return Text(id, 48); }
std::string Message(UINT id) { return Text(id, 199); }

// A text the user gave: present and not empty.
bool Given(const char* text) { return text && *text; }

// The validation message of Apply, with the exclamation icon.
HRESULT Invalid(UINT id, UINT caption) {
    MessageBoxA(nullptr, Message(id).c_str(), Label(caption).c_str(), MB_OK | MB_ICONEXCLAMATION);
    return E_FAIL;
}

// The server refused the statement: its message in a box, and the record
// keeps none.
HRESULT Refused(HostRequest* r, UINT caption) {
    MessageBoxA(nullptr, r->messageText, Label(caption).c_str(), MB_OK | MB_ICONHAND);
    r->returnCode = 0;
    r->messageText[0] = 0;
    return E_FAIL;
}

// The caption: the class's text with its placeholder filled, then the
// object's name as the view holds it, cut to 199 characters without
// splitting a double-byte character.
HRESULT MakeCaption(HostStringObject** out, UINT id, const char* filler, HostPropertyObject* nameProperty) {
    if (!out) return E_INVALIDARG;
    char head[200];
    snprintf(head, sizeof head, Label(id).c_str(), filler ? filler : "");
    std::string caption = head;
    PropertyTextReader name(nameProperty);
    if (nameProperty && name.Text()) caption += name.Text();
    caption.resize(DbcsFittingLength(caption.c_str(), caption.size(), kCaptionLimit));
    return qsvm_StringCreate(caption.c_str(), out);
}

template <class Entry>
Entry* NewEntry(HostRequest* r) {
    auto* entry = static_cast<Entry*>(qsvm_HeapAlloc(r->hostHeap, sizeof(Entry), 0));
    if (entry) memset(entry, 0, sizeof(Entry));
    return entry;
}

// The names of a list of AdminListItem entries, joined with "|".
template <class Entry>
std::vector<std::string> Names(HostList* list) {
    std::vector<std::string> out;
    for (HostListNode* n = list ? list->first : nullptr; n; n = n->next)
        out.emplace_back(static_cast<const Entry*>(static_cast<AdminListItem*>(n->item)->entry)->name);
    return out;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : "|") + n;
    return out;
}

void CopyCut(char* field, size_t room, const char* text) { MssCopyName(field, room, text); }

// The entry the view describes (the request's target, when the flag says
// it is one), and the database the object lives in: the entry's, else the
// target as a database's name, else master.
template <class Entry, size_t N>
Entry* DescribedEntry(int32_t flag, const HostPropertyRequest* request, char (&database)[N]) {
    intptr_t target = request ? request->target : 0;
    Entry* entry = flag ? reinterpret_cast<Entry*>(target) : nullptr;
    CopyCut(database, N, entry ? entry->databaseName : target ? reinterpret_cast<const char*>(target) : "master");
    return entry;
}

// A user of a database.
class MssUserObject final : public ExtensionObject {
public:
    explicit MssUserObject(HostRequest* r) : ExtensionObject(r) {}

    HRESULT STDMETHODCALLTYPE GetCaption(HostStringObject** out) override {
        return MakeCaption(out, kMssUserCaption, objectDatabase, userProperty);
    }

    HRESULT STDMETHODCALLTYPE DescribeProperties(int32_t flag, HostPropertyRequest* request,
                                                 IUnknown** collection) override {
        userEntry = DescribedEntry<UserEntry>(flag, request, objectDatabase);
        if (!collection) return E_INVALIDARG;
        modified = 0;
        std::string group = Label(kMssPropertiesGroup);
        PropertyList list(4);
        userProperty = list.Add(1, "User", userEntry ? PropertyStyle::ReadOnlyText : PropertyStyle::EditText,
                                group.c_str(), Label(kMssUserLabel).c_str());
        if (userEntry) PropertyList::SetText(userProperty, userEntry->name);
        databaseProperty = list.Add(1, "Database", PropertyStyle::ReadOnlyText, group.c_str(), Label(kMssDatabaseLabel).c_str());
        if (objectDatabase[0]) PropertyList::SetText(databaseProperty, objectDatabase);

        groupProperty = list.Add(3, "Group", PropertyStyle::SortedSingleChoice, group.c_str(), Label(kMssGroupLabel).c_str());
        HostList* groups = MssListGroups(record, objectDatabase);
        std::vector<std::string> names = Names<GroupEntry>(groups);
        MssFreeGroupList(groups);
        const char* selected = userEntry && userEntry->groupName[0] ? userEntry->groupName : "public";
        PropertyList::SetChoices(groupProperty, int32_t(names.size()), Joined(names).c_str(), selected);

        if (userEntry) {
            loginProperty = list.Add(1, "Logins", PropertyStyle::ReadOnlyText, group.c_str(), Label(kMssAliasedLoginLabel).c_str());
            PropertyList::SetText(loginProperty, userEntry->loginName);
        } else {
            loginProperty = list.Add(3, "Logins", PropertyStyle::SortedSingleChoice, group.c_str(),
                                     Label(kMssAliasedLoginLabel).c_str());
            HostList* logins = MssListLogins(record);
            std::vector<std::string> all;
            for (HostListNode* n = logins ? logins->first : nullptr; n; n = n->next)
                all.emplace_back(static_cast<const char*>(static_cast<AdminListItem*>(n->item)->entry));
            MssFreeLoginList(logins);
            if (!all.empty()) PropertyList::SetChoices(loginProperty, int32_t(all.size()), Joined(all).c_str(), nullptr);
        }
        described = true;
        return list.HandOver(collection);
    }

    HRESULT STDMETHODCALLTYPE Apply(void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!described) return E_FAIL;
        PropertyTextReader user(userProperty), group(groupProperty), database(databaseProperty), login(loginProperty);
        if (!Given(user.Text())) return Invalid(kMssUserNameRequired, kMssUserLabel);
        if (!Given(group.Text())) return Invalid(kMssGroupNameRequired, kMssUserLabel);
        if (!Given(database.Text())) return Invalid(kMssDatabaseRequired, kMssUserLabel);
        if (!Given(login.Text())) return Invalid(kMssLoginNameRequired, kMssUserLabel);
        if (!MssUseDatabase(record, database.Text())) {
            ReportServerMessage(record);
            return E_FAIL;
        }
        std::string text;
        if (userEntry) text = MssProcedureCall(record, "sp_changegroup", {group.Text(), user.Text()});
        else if (DbcsEqualNoCase(group.Text(), "public")) text = MssProcedureCall(record, "sp_adduser", {login.Text(), user.Text()});
        else text = MssProcedureCall(record, "sp_adduser", {login.Text(), user.Text(), group.Text()});
        HRESULT result;
        if (!MssRunStatement(record, text)) {
            result = Refused(record, kMssUserLabel);
        } else {
            modified = 0;
            UserEntry* entry = userEntry ? userEntry : NewEntry<UserEntry>(record);
            if (entry) {
                CopyCut(entry->name, sizeof entry->name, user.Text());
                CopyCut(entry->groupName, sizeof entry->groupName, group.Text());
                CopyCut(entry->loginName, sizeof entry->loginName, login.Text());
                CopyCut(entry->databaseName, sizeof entry->databaseName, database.Text());
            }
            *out = entry;
            result = entry ? S_OK : E_FAIL;
        }
        MssUseDatabase(record, record->databaseName);
        return result;
    }

private:
    UserEntry* userEntry = nullptr;
    HostPropertyObject* userProperty = nullptr;
    HostPropertyObject* groupProperty = nullptr;
    HostPropertyObject* databaseProperty = nullptr;
    HostPropertyObject* loginProperty = nullptr;
    char objectDatabase[kUserDatabaseLimit + 1] = {};
    bool described = false;
};

// A group of a database and its members.
class MssGroupObject final : public ExtensionObject {
public:
    MssGroupObject(HostHeap* heap, HostRequest* r) : ExtensionObject(r), hostHeap(heap) {}
    ~MssGroupObject() override { DropMembers(); }

    HRESULT STDMETHODCALLTYPE GetCaption(HostStringObject** out) override {
        return MakeCaption(out, kMssGroupCaption, objectDatabase, groupProperty);
    }

    HRESULT STDMETHODCALLTYPE DescribeProperties(int32_t flag, HostPropertyRequest* request,
                                                 IUnknown** collection) override {
        groupEntry = DescribedEntry<GroupEntry>(flag, request, objectDatabase);
        if (!collection) return E_INVALIDARG;
        modified = 0;
        std::string group = Label(kMssPropertiesGroup);
        PropertyList list(3);
        groupProperty = list.Add(1, "Group", groupEntry ? PropertyStyle::ReadOnlyText : PropertyStyle::EditText,
                                 group.c_str(), Label(kMssGroupLabel).c_str());
        if (groupEntry) PropertyList::SetText(groupProperty, groupEntry->name);
        databaseProperty = list.Add(1, "Database", PropertyStyle::ReadOnlyText, group.c_str(), Label(kMssDatabaseLabel).c_str());
        PropertyList::SetText(databaseProperty, objectDatabase);
        membersProperty = list.Add(3, "Members", PropertyStyle::MultiChoice, group.c_str(), Label(kMssMembersLabel).c_str());

        // The members as they are now: what Apply compares the choice with.
        DropMembers();
        memberNames = qsvm_ListCreate(hostHeap, 0);
        HostList* users = MssListUsers(record, objectDatabase);
        std::vector<std::string> choices, selected;
        for (HostListNode* n = users ? users->first : nullptr; n; n = n->next) {
            auto* u = static_cast<const UserEntry*>(static_cast<AdminListItem*>(n->item)->entry);
            choices.emplace_back(u->name);
            if (groupEntry && MssSameName(u->groupName, groupEntry->name)) {
                selected.emplace_back(u->name);
                if (char* copy = memberNames ? qsvm_HeapStrDup(hostHeap, u->name, 0) : nullptr)
                    qsvm_ListAppend(memberNames, copy);
            }
        }
        MssFreeUserList(users);
        if (!choices.empty())
            PropertyList::SetChoices(membersProperty, int32_t(choices.size()), Joined(choices).c_str(),
                                     selected.empty() ? nullptr : Joined(selected).c_str());
        described = true;
        return list.HandOver(collection);
    }

    HRESULT STDMETHODCALLTYPE Apply(void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!described) return E_FAIL;
        PropertyTextReader group(groupProperty), database(databaseProperty), members(membersProperty);
        if (!Given(group.Text())) return Invalid(kMssGroupNameRequired, kMssGroupLabel);
        if (!Given(database.Text())) return Invalid(kMssDatabaseRequired, kMssGroupLabel);
        if (!MssUseDatabase(record, database.Text())) {
            ReportServerMessage(record);
            return E_FAIL;
        }
        HRESULT result = S_OK;
        std::string text;
        if (!groupEntry) {
            text = MssProcedureCall(record, "sp_addgroup", {group.Text()});
            if (!MssRunStatement(record, text)) result = Refused(record, kMssGroupLabel);
        }
        if (result == S_OK) {
            modified = 0;
            // Each member chosen that was not one joins; each that was and is
            // no longer chosen goes to public. Every refusal is collected.
            std::string refusals;
            auto move = [&](const char* to, const char* user) {
                std::string change = MssProcedureCall(record, "sp_changegroup", {to, user});
                if (!MssRunStatement(record, change)) refusals += std::string(refusals.empty() ? "" : "\n") + record->messageText;
            };
            std::string chosen = members.Text() ? members.Text() : "";
            for (size_t start = 0; members.Text() && start <= chosen.size();) {
                size_t bar = chosen.find('|', start);
                std::string name = chosen.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
                if (!name.empty() && !TakeMember(name.c_str())) move(group.Text(), name.c_str());
                if (bar == std::string::npos) break;
                start = bar + 1;
            }
            for (HostListNode* n = memberNames ? memberNames->first : nullptr; n; n = n->next)
                move("public", static_cast<const char*>(n->item));
            if (!refusals.empty()) {
                snprintf(record->messageText, sizeof record->messageText, "%s", refusals.c_str());
                result = Refused(record, kMssGroupLabel);
            } else if (GroupEntry* entry = NewEntry<GroupEntry>(record)) {
                CopyCut(entry->name, sizeof entry->name, group.Text());
                CopyCut(entry->databaseName, sizeof entry->databaseName, database.Text());
                *out = entry;
            } else {
                result = E_FAIL;
            }
        }
        MssUseDatabase(record, record->databaseName);
        return result;
    }

private:
    void DropMembers() {
        if (memberNames) qsvm_ListDestroyAll(memberNames);
        memberNames = nullptr;
    }
    // A member that stays is taken out of the members seen.
    bool TakeMember(const char* name) {
        for (void* item = qsvm_ListFirst(memberNames); item; item = qsvm_ListNext(memberNames)) {
            if (!MssSameName(static_cast<const char*>(item), name)) continue;
            qsvm_ListRemoveCurrent(memberNames);
            qsvm_HeapFree(hostHeap, item);
            return true;
        }
        return false;
    }

    HostPropertyObject* groupProperty = nullptr;
    HostPropertyObject* membersProperty = nullptr;
    HostPropertyObject* databaseProperty = nullptr;
    HostHeap* hostHeap;
    GroupEntry* groupEntry = nullptr;
    char objectDatabase[kGroupDatabaseLimit + 1] = {};
    HostList* memberNames = nullptr;
    bool described = false;
};

// A login of the server and its password.
class MssLoginObject final : public ExtensionObject {
public:
    MssLoginObject(HostHeap* heap, HostRequest* r) : ExtensionObject(r), hostHeap(heap) {}

    HRESULT STDMETHODCALLTYPE GetCaption(HostStringObject** out) override {
        return MakeCaption(out, kMssLoginCaption, record->serverName, loginProperty);
    }

    HRESULT STDMETHODCALLTYPE DescribeProperties(int32_t flag, HostPropertyRequest* request,
                                                 IUnknown** collection) override {
        existingLoginName = request ? reinterpret_cast<const char*>(request->target) : nullptr;
        oldPasswordProperty = nullptr;
        if (!collection) return E_INVALIDARG;
        modified = 0;
        std::string group = Label(kMssPropertiesGroup);
        PropertyList list(existingLoginName ? 4 : 3);
        loginProperty = list.Add(1, "Login", flag ? PropertyStyle::ReadOnlyText : PropertyStyle::EditText,
                                 group.c_str(), Label(kMssLoginLabel).c_str());
        if (existingLoginName) {
            PropertyList::SetText(loginProperty, existingLoginName);
            oldPasswordProperty = list.Add(1, "OldPassword", PropertyStyle::Password, group.c_str(),
                                           Label(kMssOldPasswordLabel).c_str());
        }
        passwordProperty = list.Add(1, "Password", PropertyStyle::Password, group.c_str(), Label(kMssNewPasswordLabel).c_str());
        confirmProperty = list.Add(1, "Confirm", PropertyStyle::Password, group.c_str(), Label(kMssConfirmPasswordLabel).c_str());
        described = true;
        return list.HandOver(collection);
    }

    HRESULT STDMETHODCALLTYPE Apply(void** out) override {
        if (!out) return E_INVALIDARG;
        *out = nullptr;
        if (!described) return E_FAIL;
        PropertyTextReader login(loginProperty);
        if (!Given(login.Text())) return Invalid(kMssLoginNameRequired, kMssLoginLabel);
        PropertyTextReader old(oldPasswordProperty);
        if (existingLoginName && !old.Text()) return Invalid(kMssInvalidPassword, kMssLoginLabel);
        PropertyTextReader password(passwordProperty), confirm(confirmProperty);
        if (!password.Text() || !confirm.Text()) return Invalid(kMssInvalidPassword, kMssLoginLabel);
        if (!MssSameName(password.Text(), confirm.Text())) return Invalid(kMssPasswordsDontMatch, kMssLoginLabel);
        // An empty old password is none.
        std::string text = existingLoginName
                               ? MssProcedureCall(record, "sp_password",
                                                  {Given(old.Text()) ? old.Text() : nullptr, password.Text(), login.Text()})
                               : MssProcedureCall(record, "sp_addlogin", {login.Text(), password.Text()});
        if (!MssRunStatement(record, text, true)) return Refused(record, kMssLoginLabel);
        modified = 0;
        *out = qsvm_HeapStrDup(hostHeap, login.Text(), 0);
        return *out ? S_OK : E_FAIL;
    }

private:
    const char* existingLoginName = nullptr;
    HostPropertyObject* loginProperty = nullptr;
    HostPropertyObject* oldPasswordProperty = nullptr;
    HostPropertyObject* passwordProperty = nullptr;
    HostPropertyObject* confirmProperty = nullptr;
    HostHeap* hostHeap;
    bool described = false;
};

template <class Object, class... Arguments>
ExtensionObject* Make(Arguments... arguments) {
    void* memory = qsvm_New(sizeof(Object));
    return memory ? new (memory) Object(arguments...) : nullptr;
}

} // namespace

// Request 298: kind 13 a user, 14 a group, 15 a login; any other kind none.
void MssCreateExtensionObject(HostRequest* r) {
    ExtensionObject* object = nullptr;
    switch (r->requestArgs[1]) {
    case kUserKind: object = Make<MssUserObject>(r); break;
    case kGroupKind: object = Make<MssGroupObject>(r->hostHeap, r); break;
    case kLoginKind: object = Make<MssLoginObject>(r->hostHeap, r); break;
    default: break;
    }
    r->result = reinterpret_cast<intptr_t>(static_cast<IHostExtensionObject*>(object));
}
