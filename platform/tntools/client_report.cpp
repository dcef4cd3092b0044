#include "client_report.h"

#include <cstdarg>

#include "engine_messages.h"

namespace tntools {

void Reporter::vwrite(Channel channel, uint32_t id, va_list args) {
    write(channel, twengine::message_vformat(id, args));
}

void Reporter::message(uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    vwrite(Channel::message, id, args);
    va_end(args);
}

void Reporter::error(uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    vwrite(Channel::error, id, args);
    va_end(args);
}

void Reporter::log(uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    vwrite(Channel::log, id, args);
    va_end(args);
}

void Reporter::detail(uint32_t id, ...) {
    va_list args;
    va_start(args, id);
    vwrite(verbose() ? Channel::message : Channel::log, id, args);
    va_end(args);
}

bool Reporter::verbose() const { return parms_ && (parms_->flags1 & CLIENT_F1_VERBOSE); }

void Reporter::write(Channel channel, const std::string& text) {
    a_client_text_fn callback = nullptr;
    if (parms_) {
        callback = channel == Channel::error     ? parms_->errorCallback
                   : channel == Channel::message ? parms_->messageCallback
                                                 : parms_->logCallback;
    }
    if (callback) callback(text.c_str());
    else if (console_ && channel != Channel::log) console_(text.c_str());
}

void Reporter::progress(int32_t position, int32_t range) {
    if (parms_ && parms_->progressIndexCallback) parms_->progressIndexCallback(position, range);
}

void Reporter::progress_text(uint32_t id, const char* argument) {
    if (parms_ && parms_->progressTextCallback)
        parms_->progressTextCallback(twengine::message_format(id, argument).c_str());
}

void Reporter::title(const std::string& text) {
    if (parms_ && parms_->titleCallback) parms_->titleCallback(text.c_str());
}

bool Reporter::keep_going() {
    return !parms_ || !parms_->messageQueueCallback || parms_->messageQueueCallback(0) != 0;
}

} // namespace tntools
