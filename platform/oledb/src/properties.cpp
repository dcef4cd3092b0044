// The property store behind the property interfaces of the provider.

#include <cstdio>

#include "provider.h"

namespace oledb {

Value Value::i4(LONG x) {
    Value r;
    r.v.vt = VT_I4;
    r.v.lVal = x;
    return r;
}

Value Value::i2(SHORT x) {
    Value r;
    r.v.vt = VT_I2;
    r.v.iVal = x;
    return r;
}

Value Value::boolean(bool x) {
    Value r;
    r.v.vt = VT_BOOL;
    // VARIANT_TRUE is -1 and not 1, so the bool has to be mapped and not simply assigned.
    r.v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

Value Value::text(const std::u16string& x) {
    Value r;
    r.v.vt = VT_BSTR;
    // The length is passed on its own, so embedded nulls survive, and PropertyStore::text reads
    // them back with SysStringLen.
    r.v.bstrVal = SysAllocStringLen(x.data(), UINT(x.size()));
    return r;
}

// Builds the lookup key of a value from the first two fields of the set's GUID and the property
// id. Data1 0x1a, Data2 0x2 and id 7 give "0000001a-0002-7". Sets kept in one store therefore have
// to differ in those two fields.
std::string PropertyStore::key(DBPROPID id, REFGUID set) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%08x-%04x-%u", set.Data1, set.Data2, unsigned(id));
    return buf;
}

const PropertyDef* PropertyStore::find(DBPROPID id, REFGUID set) const {
    // A property hidden by the hook looks as if it were not defined, so get_properties,
    // get_property_info and set_properties report it as not supported. The get method does not ask
    // the hook, so code that reads a value directly still sees it.
    if (hook_hides_property(id, set)) return nullptr;
    for (const auto& d : defs_)
        if (d.id == id && d.set == set) return &d;
    return nullptr;
}

bool PropertyStore::supported(DBPROPID id, REFGUID set) const { return find(id, set) != nullptr; }

// Returns null for a property without a value. Otherwise the pointer leads into the store itself,
// so it should not be kept across a change to that property.
const VARIANT* PropertyStore::get(DBPROPID id, REFGUID set) const {
    auto it = values_.find(key(id, set));
    return it == values_.end() ? nullptr : &it->second.v;
}

std::u16string PropertyStore::text(DBPROPID id, REFGUID set) const {
    const VARIANT* v = get(id, set);
    // An unset value, a value of another type and a null BSTR all read as an empty string, so a
    // caller cannot tell them apart here.
    if (!v || v->vt != VT_BSTR || !v->bstrVal) return {};
    return std::u16string(v->bstrVal, SysStringLen(v->bstrVal));
}

LONG PropertyStore::number(DBPROPID id, REFGUID set, LONG fallback) const {
    const VARIANT* v = get(id, set);
    if (!v) return fallback;
    switch (v->vt) {
    case VT_I4: return v->lVal;
    case VT_I2: return v->iVal;
    // A true boolean is stored as -1 but returned as 1. Types without a case, strings among them,
    // give the fallback even though a value is set.
    case VT_BOOL: return v->boolVal ? 1 : 0;
    default: return fallback;
    }
}

namespace {
bool contains(const std::vector<GUID>& sets, REFGUID g) {
    for (const auto& s : sets)
        if (s == g) return true;
    return false;
}
} // namespace

// Works in two steps: first it lists the ids wanted for each set, then it builds the answer in
// memory that the caller frees. A property that cannot be read does not stop the call but gets its
// own status.
HRESULT PropertyStore::get_properties(ULONG id_set_count, const DBPROPIDSET id_sets[], ULONG* set_count,
                                      DBPROPSET** sets, const std::vector<GUID>& readable) const {
    if (!set_count || !sets) return E_INVALIDARG;
    *set_count = 0;
    *sets = nullptr;
    if (id_set_count && !id_sets) return E_INVALIDARG;
    for (ULONG i = 0; i < id_set_count; ++i)
        if (id_sets[i].cPropertyIDs && !id_sets[i].rgPropertyIDs) return E_INVALIDARG;

    // What to answer: each asked set with its asked ids (all of its
    // properties that have a value when none are named); without sets,
    // every readable set.
    struct Wanted {
        GUID set;
        std::vector<DBPROPID> ids;
        // Tells a set asked for with ids from one asked for as a whole. Unknown ids are reported
        // as not supported in the first case; in the second only properties that can be answered
        // are listed, and the set may come back empty.
        bool named;
    };
    std::vector<Wanted> wanted;
    if (id_set_count == 0) {
        for (const auto& s : readable) wanted.push_back({s, {}, false});
    } else {
        for (ULONG i = 0; i < id_set_count; ++i) {
            Wanted w{id_sets[i].guidPropertySet, {}, id_sets[i].cPropertyIDs != 0};
            for (ULONG k = 0; k < id_sets[i].cPropertyIDs; ++k) w.ids.push_back(id_sets[i].rgPropertyIDs[k]);
            wanted.push_back(std::move(w));
        }
    }
    for (auto& w : wanted)
        if (!w.named)
            for (const auto& d : defs_)
                if (d.set == w.set && contains(readable, d.set) && !hook_hides_property(d.id, d.set) &&
                    get(d.id, d.set))
                    w.ids.push_back(d.id);

    // At least one element is allocated, so that a null result means a lack of memory and not an
    // empty request.
    auto* out = static_cast<DBPROPSET*>(CoTaskMemAlloc(sizeof(DBPROPSET) * (wanted.empty() ? 1 : wanted.size())));
    if (!out) return E_OUTOFMEMORY;
    size_t good = 0, bad = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const auto& w = wanted[i];
        out[i].guidPropertySet = w.set;
        out[i].cProperties = ULONG(w.ids.size());
        out[i].rgProperties = nullptr;
        if (w.ids.empty()) continue;
        out[i].rgProperties = static_cast<DBPROP*>(CoTaskMemAlloc(sizeof(DBPROP) * w.ids.size()));
        for (size_t k = 0; k < w.ids.size(); ++k) {
            DBPROP& p = out[i].rgProperties[k];
            // The memory comes uninitialised, and VariantCopy clears its target first, so the
            // variant must be valid before it is used below.
            p = DBPROP{};
            p.dwPropertyID = w.ids[k];
            p.dwOptions = DBPROPOPTIONS_REQUIRED;
            VariantInit(&p.vValue);
            const PropertyDef* d = find(w.ids[k], w.set);
            if (!d || !contains(readable, w.set)) {
                p.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
                ++bad;
                continue;
            }
            p.dwStatus = DBPROPSTATUS_OK;
            // The copy gives the caller a string of its own, which it can clear without touching
            // the store. A defined property without a value keeps VT_EMPTY and still counts as
            // good.
            if (const VARIANT* v = get(d->id, d->set)) VariantCopy(&p.vValue, v);
            ++good;
        }
    }
    *set_count = ULONG(wanted.size());
    *sets = out;
    // The arrays have been handed over by now, so the caller reads the statuses and frees the
    // memory even when an error is returned. With 1 bad id out of 3 the result is
    // DB_S_ERRORSOCCURRED.
    if (bad && !good) return DB_E_ERRORSOCCURRED;
    return bad ? DB_S_ERRORSOCCURRED : S_OK;
}

// Describes properties instead of returning their values, so a property without a value is listed
// too. The requests are first turned into lists of definitions, then the description buffer is
// sized, then the answer is filled in.
HRESULT PropertyStore::get_property_info(ULONG id_set_count, const DBPROPIDSET id_sets[], ULONG* info_set_count,
                                         DBPROPINFOSET** info_sets, OLECHAR** descriptions) const {
    if (!info_set_count || !info_sets) return E_INVALIDARG;
    *info_set_count = 0;
    *info_sets = nullptr;
    if (descriptions) *descriptions = nullptr;
    if (id_set_count && !id_sets) return E_INVALIDARG;

    struct Wanted {
        GUID set;
        // These point at elements of defs_, so the list must not change while the answer is being
        // built.
        std::vector<const PropertyDef*> defs;
        std::vector<DBPROPID> missing;
    };
    std::vector<Wanted> wanted;
    auto add_all = [&](REFGUID set) {
        Wanted w{set, {}, {}};
        for (const auto& d : defs_)
            if (d.set == set && !hook_hides_property(d.id, d.set)) w.defs.push_back(&d);
        wanted.push_back(std::move(w));
    };
    if (id_set_count == 0) {
        // Collects each set once, in the order in which the definitions first mention it.
        std::vector<GUID> seen;
        for (const auto& d : defs_)
            if (!contains(seen, d.set)) seen.push_back(d.set);
        for (const auto& s : seen) add_all(s);
    }
    for (ULONG i = 0; i < id_set_count; ++i) {
        const DBPROPIDSET& s = id_sets[i];
        bool family = false;
        // A family GUID stands for one or more real sets, and ids given with it are ignored. One
        // request may thus grow into several entries, so the answer's index need not match that of
        // id_sets.
        for (const auto& f : families_)
            if (f.first == s.guidPropertySet) {
                add_all(f.second);
                family = true;
            }
        if (family) continue;
        if (s.cPropertyIDs == 0) {
            add_all(s.guidPropertySet);
            continue;
        }
        Wanted w{s.guidPropertySet, {}, {}};
        for (ULONG k = 0; k < s.cPropertyIDs; ++k) {
            const PropertyDef* d = find(s.rgPropertyIDs[k], s.guidPropertySet);
            if (d) w.defs.push_back(d);
            else w.missing.push_back(s.rgPropertyIDs[k]);
        }
        wanted.push_back(std::move(w));
    }

    // One buffer holds every description.
    size_t chars = 0;
    // This must add up the same strings, with a terminator each, that the loop below copies;
    // otherwise the copy would run past the buffer.
    for (const auto& w : wanted)
        for (const auto* d : w.defs) chars += to_u16(d->description).size() + 1;
    OLECHAR* buffer = nullptr;
    if (descriptions && chars) buffer = static_cast<OLECHAR*>(CoTaskMemAlloc(chars * sizeof(OLECHAR)));
    // A null here, when the caller wants no descriptions, makes the loop below skip the copying.
    OLECHAR* next = buffer;

    auto* out = static_cast<DBPROPINFOSET*>(
        CoTaskMemAlloc(sizeof(DBPROPINFOSET) * (wanted.empty() ? 1 : wanted.size())));
    size_t good = 0, bad = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const auto& w = wanted[i];
        // Known properties come first and unknown ids after them, so the order within a set can
        // differ from the order asked for.
        size_t n = w.defs.size() + w.missing.size();
        out[i].guidPropertySet = w.set;
        out[i].cPropertyInfos = ULONG(n);
        out[i].rgPropertyInfos = n ? static_cast<DBPROPINFO*>(CoTaskMemAlloc(sizeof(DBPROPINFO) * n)) : nullptr;
        size_t k = 0;
        for (const auto* d : w.defs) {
            DBPROPINFO& info = out[i].rgPropertyInfos[k++];
            info = DBPROPINFO{};
            info.dwPropertyID = d->id;
            info.dwFlags = d->flags;
            info.vtType = d->vt;
            VariantInit(&info.vValues);
            if (next) {
                std::u16string text = to_u16(d->description);
                std::copy(text.begin(), text.end(), next);
                next[text.size()] = 0;
                // The text lives in the shared buffer and not in an allocation of its own, so the
                // caller frees only the buffer.
                info.pwszDescription = next;
                next += text.size() + 1;
            }
            ++good;
        }
        for (DBPROPID id : w.missing) {
            DBPROPINFO& info = out[i].rgPropertyInfos[k++];
            info = DBPROPINFO{};
            info.dwPropertyID = id;
            info.dwFlags = DBPROPFLAGS_NOTSUPPORTED;
            info.vtType = VT_EMPTY;
            VariantInit(&info.vValues);
            ++bad;
        }
    }
    *info_set_count = ULONG(wanted.size());
    *info_sets = out;
    if (descriptions) *descriptions = buffer;
    if (bad && !good) return DB_E_ERRORSOCCURRED;
    return bad ? DB_S_ERRORSOCCURRED : S_OK;
}

// Each property is tried on its own and gets its status in the caller's array. Values that were
// accepted stay set even if a later one fails.
HRESULT PropertyStore::set_properties(ULONG set_count, DBPROPSET sets[], const std::vector<GUID>& writable) {
    if (set_count && !sets) return E_INVALIDARG;
    for (ULONG i = 0; i < set_count; ++i)
        if (sets[i].cProperties && !sets[i].rgProperties) return E_INVALIDARG;
    size_t good = 0, bad = 0;
    for (ULONG i = 0; i < set_count; ++i) {
        for (ULONG k = 0; k < sets[i].cProperties; ++k) {
            DBPROP& p = sets[i].rgProperties[k];
            const PropertyDef* d = find(p.dwPropertyID, sets[i].guidPropertySet);
            bool optional = p.dwOptions == DBPROPOPTIONS_OPTIONAL;
            if (!d || !contains(writable, sets[i].guidPropertySet)) {
                p.dwStatus = DBPROPSTATUS_NOTSUPPORTED;
            } else if (!(d->flags & DBPROPFLAGS_WRITE)) {
                // A read-only property may be "set" to the value it has.
                const VARIANT* have = get(d->id, d->set);
                // The types must match exactly: a stored VT_I4 of 5 does not equal a VT_I2 of 5,
                // which ends as not settable.
                bool equal = have && have->vt == p.vValue.vt;
                // A null BSTR is compared as an empty string, which it stands for by convention.
                if (equal && have->vt == VT_BSTR)
                    equal = std::u16string(have->bstrVal ? have->bstrVal : u"") ==
                            std::u16string(p.vValue.bstrVal ? p.vValue.bstrVal : u"");
                else if (equal)
                    equal = have->llVal == p.vValue.llVal || (have->vt == VT_I4 && have->lVal == p.vValue.lVal) ||
                            (have->vt == VT_BOOL && have->boolVal == p.vValue.boolVal);
                p.dwStatus = equal ? DBPROPSTATUS_OK : DBPROPSTATUS_NOTSETTABLE;
            } else if (p.vValue.vt == VT_EMPTY) {
                // An empty variant takes the stored value away, so get returns null for the
                // property afterwards.
                clear(d->id, d->set);
                p.dwStatus = DBPROPSTATUS_OK;
            } else if (p.vValue.vt != d->vt) {
                // Numbers of another width are taken when they fit.
                Value converted;
                // Strings are not converted in either direction. For a VT_I2 property, a VT_I4 of
                // 5 is accepted, while 70000 overflows and gives DBPROPSTATUS_BADVALUE.
                if (d->vt != VT_BSTR && p.vValue.vt != VT_BSTR &&
                    SUCCEEDED(VariantChangeType(&converted.v, &p.vValue, 0, d->vt))) {
                    set(d->id, d->set, std::move(converted));
                    p.dwStatus = DBPROPSTATUS_OK;
                } else {
                    p.dwStatus = DBPROPSTATUS_BADVALUE;
                }
            } else {
                Value v;
                // Copies the string as well, so the store does not depend on memory that the
                // caller will free.
                VariantCopy(&v.v, &p.vValue);
                set(d->id, d->set, std::move(v));
                p.dwStatus = DBPROPSTATUS_OK;
            }
            if (p.dwStatus == DBPROPSTATUS_OK) {
                ++good;
            } else {
                // An optional property that is unknown or read-only is reported as merely not set,
                // while a bad value keeps its status. Both still count as bad, so the result is
                // not S_OK.
                if (optional && p.dwStatus != DBPROPSTATUS_BADVALUE) p.dwStatus = DBPROPSTATUS_NOTSET;
                ++bad;
            }
        }
    }
    if (bad && !good) return DB_E_ERRORSOCCURRED;
    return bad ? DB_S_ERRORSOCCURRED : S_OK;
}

} // namespace oledb
