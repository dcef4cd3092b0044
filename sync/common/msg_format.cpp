// The message format engine.

#include "msg_format.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "w32/codepage.h"

namespace {

const char* const kSuffixes[] = {"!s!", "!d!", "!c!", "!u!", "!ld!", "!lu!", "!4x!", "!8x!"};
const char kUnreadable[] = "???";
const char kRolledBack[] = "-- transaction rolled back";

bool is_lead(const char* p) { return IsDBCSLeadByte(static_cast<unsigned char>(*p)) && p[1] != 0; }

int suffix_type(const char* after_digit) {
    for (int i = 0; i < 8; ++i)
        if (strncmp(after_digit, kSuffixes[i], strlen(kSuffixes[i])) == 0) return i + 1;
    return MSG_ARG_TEXT;
}

size_t placeholder_length(int type) { return 2 + (type == MSG_ARG_TEXT ? 0 : strlen(kSuffixes[type - 1])); }

bool is_string_type(int type) { return type == MSG_ARG_TEXT || type == MSG_ARG_S; }

// The output form of one slot.
std::string slot_text(const a_msg_slot& s) {
    char buf[16];
    if (s.unusable) return kUnreadable;
    switch (s.type) {
    case MSG_ARG_TEXT:
    case MSG_ARG_S: return s.text ? s.text : kUnreadable;
    case MSG_ARG_D:
    case MSG_ARG_LD: snprintf(buf, sizeof buf, "%d", int32_t(s.value)); return buf;
    case MSG_ARG_U:
    case MSG_ARG_LU: snprintf(buf, sizeof buf, "%u", s.value); return buf;
    case MSG_ARG_C: return s.value & 0xFF ? std::string(1, char(s.value & 0xFF)) : std::string();
    case MSG_ARG_4X: snprintf(buf, sizeof buf, "%04X", s.value & 0xFFFF); return buf;
    case MSG_ARG_8X: snprintf(buf, sizeof buf, "%08x", s.value); return buf;
    default: return {};
    }
}

// Copies the text with the slots' values in place of their placeholders;
// true when the whole text fitted.
bool format_into(char* output, uint32_t size, const char* text, const a_msg_slots& slots, uint32_t& length) {
    uint32_t out = 0;
    const uint32_t room = size - 1;
    const char* p = text;
    while (*p) {
        const a_msg_slot* hit = nullptr;
        if (*p == '%')
            for (const auto& s : slots.slot)
                if (s.position == p) hit = &s;
        if (hit) {
            std::string value = slot_text(*hit);
            for (const char* v = value.c_str(); *v;) {
                size_t n = is_lead(v) ? 2 : 1;
                if (out + n > room) {
                    length = out;
                    return false;
                }
                memcpy(output + out, v, n);
                out += uint32_t(n);
                v += n;
            }
            p += placeholder_length(hit->type);
            continue;
        }
        // A double-byte character is never split at the end of the room.
        size_t n = is_lead(p) ? 2 : 1;
        if (out + n > room) {
            length = out;
            return false;
        }
        memcpy(output + out, p, n);
        out += uint32_t(n);
        p += n;
    }
    length = out;
    return true;
}

// "%n" becomes a line feed; a percent sign before any other character is
// dropped and the character kept. Works in place; returns the new length.
uint32_t apply_escapes(char* output, uint32_t length) {
    uint32_t in = 0, out = 0;
    while (in < length) {
        if (output[in] == '%' && in + 1 < length) {
            if (output[in + 1] == 'n') {
                output[out++] = '\n';
                in += 2;
                continue;
            }
            ++in; // the percent sign goes, the character after it stays
            size_t n = in + 1 < length && is_lead(output + in) ? 2 : 1;
            memmove(output + out, output + in, n);
            out += uint32_t(n);
            in += uint32_t(n);
            continue;
        }
        size_t n = in + 1 < length && is_lead(output + in) ? 2 : 1;
        memmove(output + out, output + in, n);
        out += uint32_t(n);
        in += uint32_t(n);
    }
    output[out] = 0;
    return out;
}

uint32_t finish(char* output, uint32_t size, const char* text, const a_msg_slots& slots) {
    if (!output || size == 0) return 0;
    uint32_t length = 0;
    bool whole = format_into(output, size, text ? text : "", slots, length);
    output[length] = 0;
    if (whole) length = apply_escapes(output, length);
    return length;
}

} // namespace

void msg_format_slots(const char* text, a_msg_slots* slots) {
    for (auto& s : slots->slot) s = a_msg_slot{nullptr, MSG_ARG_NONE, nullptr, 0, false};
    slots->highest = 0;
    if (!text) return;
    size_t length = strlen(text);
    const char* end = text + length;
    for (const char* p = text; end - p >= 2; p = is_lead(p) ? p + 2 : p + 1) {
        if (p[0] != '%' || p[1] < '1' || p[1] > '9') continue;
        int number = p[1] - '0';
        a_msg_slot& s = slots->slot[number - 1];
        s.position = p;
        s.type = suffix_type(p + 2);
        if (number > slots->highest) slots->highest = number;
    }
}

uint32_t msg_vformat(char* output, uint32_t size, const char* text, a_msg_args args) {
    a_msg_slots slots;
    msg_format_slots(text, &slots);
    // Argument n - 1 stands for placeholder n, whether or not the text uses
    // the numbers before it. A translated text may ask for more arguments,
    // or for other kinds, than the caller passed: such a placeholder shows
    // "???" rather than reading what is not there.
    for (int n = 0; n < slots.highest; ++n) {
        a_msg_slot& s = slots.slot[n];
        if (s.type == MSG_ARG_NONE) continue;
        const a_msg_arg* arg = args.arg && n < args.count ? &args.arg[n] : nullptr;
        bool wants_text = is_string_type(s.type);
        if (arg && arg->kind == (wants_text ? a_msg_arg::TEXT : a_msg_arg::NUMBER)) {
            s.text = arg->text;
            s.value = arg->value;
        } else {
            s.unusable = true;
        }
    }
    return finish(output, size, text, slots);
}

uint32_t msg_format_strings(char* output, uint32_t size, const char* text, const char* const* strings,
                            int count) {
    a_msg_slots slots;
    msg_format_slots(text, &slots);
    for (int n = 0; n < slots.highest; ++n) {
        a_msg_slot& s = slots.slot[n];
        if (is_string_type(s.type)) s.text = strings && n < count ? strings[n] : nullptr;
        else s.value = 0;
    }
    return finish(output, size, text, slots);
}

uint32_t msg_format_printf(char* output, uint32_t size, const char* text, const char* packed,
                           uint32_t total_length) {
    std::string converted = text ? text : "";
    // Count the "%s" conversions that become placeholders (at most ten).
    int k = 0;
    for (size_t i = 0; i + 1 < converted.size(); i += is_lead(&converted[i]) ? 2 : 1)
        if (converted[i] == '%' && converted[i + 1] == 's' && k < 10) ++k;
    int seen = 0;
    bool rolled_back = false;
    for (size_t i = 0; i + 1 < converted.size(); i += is_lead(&converted[i]) ? 2 : 1) {
        if (converted[i] != '%') continue;
        if (converted[i + 1] == 's' && seen < 10) {
            converted[i + 1] = char('1' + seen++);
            ++i;
        } else if (converted[i + 1] == 'r' && !rolled_back) {
            converted[i + 1] = char('0' + k + 2);
            rolled_back = true;
            ++i;
        }
    }
    // Element n - 1 for placeholder n; room for the rolled-back text at k + 1.
    // The packed strings are copied, so one not terminated within the
    // total length is cut there rather than read past it.
    std::string copies[10];
    const char* strings[12] = {};
    uint32_t offset = 0;
    for (int i = 0; i < 10 && packed && offset < total_length; ++i) {
        size_t n = strnlen(packed + offset, total_length - offset);
        copies[i].assign(packed + offset, n);
        strings[i] = copies[i].c_str();
        offset += uint32_t(n) + 1;
    }
    if (rolled_back) strings[k + 1] = kRolledBack;
    return msg_format_strings(output, size, converted.c_str(), strings);
}
