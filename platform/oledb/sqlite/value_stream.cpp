#include "value_stream.h"

#include <cstring>
#include <vector>

#include "com/object.h"
#include "provider.h"
#include "w32/codepage.h"

namespace oledb {

namespace {

// The pieces in which values move between the file and a stream.
constexpr int kPiece = 4096;

// The length of the longest prefix of UTF-8 bytes that ends on a whole
// character.
size_t whole_utf8(const std::string& bytes) {
    size_t n = bytes.size();
    size_t back = 0;
    while (back < 4 && back < n && (static_cast<unsigned char>(bytes[n - 1 - back]) & 0xC0) == 0x80) ++back;
    if (back == n) return n;
    unsigned char lead = static_cast<unsigned char>(bytes[n - 1 - back]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > back + 1 ? n - 1 - back : n;
}

class BlobStream : public com::Object<BlobStream, ISequentialStream> {
public:
    BlobStream(sqlite3_blob* blob, StreamText text, std::shared_ptr<std::recursive_mutex> lock)
        : lock_(std::move(lock)), blob_(blob), text_(text), size_(sqlite3_blob_bytes(blob)) {}
    ~BlobStream() override {
        ConnectionLock lock(*lock_);
        sqlite3_blob_close(blob_);
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
        ConnectionLock lock(*lock_);
        if (read) *read = 0;
        if (!buffer) return STG_E_INVALIDPOINTER;
        auto* out = static_cast<uint8_t*>(buffer);
        ULONG done = 0;
        while (done < size) {
            if (at_ == ready_.size()) {
                ready_.clear();
                at_ = 0;
                HRESULT hr = refill();
                if (FAILED(hr)) return hr;
                if (ready_.empty()) break;
            }
            size_t n = std::min<size_t>(size - done, ready_.size() - at_);
            memcpy(out + done, ready_.data() + at_, n);
            at_ += n;
            done += ULONG(n);
        }
        if (read) *read = done;
        return done < size ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
        if (written) *written = 0;
        return STG_E_ACCESSDENIED;
    }

private:
    // The next piece of the value in the reader's form; none at the end.
    HRESULT refill() {
        if (offset_ >= size_) {
            // A text's last bytes that never made a whole character.
            if (!carry_.empty()) {
                std::string rest;
                rest.swap(carry_);
                return convert(rest);
            }
            return S_OK;
        }
        int n = std::min(kPiece, size_ - offset_);
        std::string piece(size_t(n), '\0');
        int rc = sqlite3_blob_read(blob_, piece.data(), n, offset_);
        if (rc != SQLITE_OK)
            return report_error(STG_E_READFAULT, IID_ISequentialStream,
                                u"The value could not be read: " + widen(sqlite3_errstr(rc)));
        offset_ += n;
        if (text_ == StreamText::Raw) {
            ready_.assign(piece.begin(), piece.end());
            return S_OK;
        }
        carry_ += piece;
        size_t whole = offset_ >= size_ ? carry_.size() : whole_utf8(carry_);
        std::string now = carry_.substr(0, whole);
        carry_.erase(0, whole);
        return convert(now);
    }

    HRESULT convert(const std::string& utf8) {
        if (utf8.empty()) return S_OK;
        std::vector<char16_t> wide(utf8.size() + 1);
        int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), int(wide.size()));
        if (units <= 0) return report_error(STG_E_READFAULT, IID_ISequentialStream, u"The text could not be read.");
        if (text_ == StreamText::Wide) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(wide.data());
            ready_.assign(bytes, bytes + size_t(units) * 2);
            return S_OK;
        }
        int need = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
        ready_.resize(size_t(need > 0 ? need : 0));
        if (need > 0)
            WideCharToMultiByte(CP_ACP, 0, wide.data(), units, reinterpret_cast<char*>(ready_.data()), need, nullptr,
                                nullptr);
        return S_OK;
    }

    std::shared_ptr<std::recursive_mutex> lock_;
    sqlite3_blob* blob_;
    StreamText text_;
    int size_;
    int offset_ = 0;
    std::string carry_;          // UTF-8 bytes of a character not yet whole
    std::vector<uint8_t> ready_; // converted bytes not yet read
    size_t at_ = 0;
};

} // namespace

HRESULT make_blob_stream(sqlite3_blob* blob, StreamText text, std::shared_ptr<std::recursive_mutex> lock,
                         ISequentialStream** stream) {
    *stream = new BlobStream(blob, text, std::move(lock));
    return S_OK;
}

HRESULT read_stream(ISequentialStream* stream, std::string* out) {
    out->clear();
    char piece[kPiece];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(piece, sizeof piece, &got);
        if (FAILED(hr)) return hr;
        out->append(piece, got);
        if (got == 0) return S_OK;
    }
}

HRESULT write_stream_to_blob(ISequentialStream* stream, sqlite3_blob* blob, int64_t size) {
    char piece[kPiece];
    int64_t at = 0;
    for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(piece, sizeof piece, &got);
        if (FAILED(hr)) return hr;
        if (got == 0) break;
        if (at + got > size)
            return report_error(DB_E_ERRORSOCCURRED, IID_IRowsetChange, u"The stream gives more bytes than its length.");
        int rc = sqlite3_blob_write(blob, piece, int(got), int(at));
        if (rc != SQLITE_OK) return report_error(hresult_of(rc), IID_IRowsetChange, widen(sqlite3_errstr(rc)));
        at += got;
    }
    if (at != size)
        return report_error(DB_E_ERRORSOCCURRED, IID_IRowsetChange, u"The stream gives fewer bytes than its length.");
    return S_OK;
}

} // namespace oledb
