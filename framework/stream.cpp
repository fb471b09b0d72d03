/*
 * Moves bytes between callers and a memory block, a stdio file or another stream behind one
 * interface. Reads and writes start at the stream's `position` and advance it by what was really
 * moved; the `offset` they take counts into the caller's buffer, not into the stream. The memory
 * and file streams keep `position` and `size` up to date themselves, while the adapter passes
 * calls on and listens to the changes of the stream it owns. `copy_stream` relies only on that
 * interface, so it works between different kinds.
 */
#include "framework/stream.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framework/file_system.h"

namespace kiv {

// ---- stream

bool stream::seek(std::int64_t offset, int origin) {
    (void)offset, (void)origin;
    // The base class holds no bytes: seeking fails, and its reads and writes report 0 bytes moved,
    // which callers such as `copy_stream` take as the end or as a failure.
    return false;
}

std::int64_t stream::read(void* buffer, std::int64_t offset, std::int64_t count) {
    (void)buffer, (void)offset, (void)count;
    return 0;
}

std::int64_t stream::write(const void* buffer, std::int64_t offset, std::int64_t count) {
    (void)buffer, (void)offset, (void)count;
    return 0;
}

// Takes the rest of the stream as text, from `position` on, with a single `read`; a short read
// shortens the result. The text ends at the first zero byte, though the position has moved past
// all that was read: "ab\0cd" gives "ab" and leaves the position 5 further on.
std::string stream::read_all() {
    std::int64_t n = size.get() - position.get();
    if (n <= 0) return {};
    std::string bytes(static_cast<size_t>(n), '\0');
    std::int64_t got = read(bytes.data(), 0, n);
    bytes.resize(static_cast<size_t>(std::max<std::int64_t>(got, 0)));
    size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);
    return bytes;
}

// ---- mem_stream

mem_stream::~mem_stream() { free_block(); }

// Leaves `size` and `position` alone, so whoever calls it must set them or, as `write` does, still
// needs the old size.
void mem_stream::free_block() {
    if (owns) std::free(data);
    data = nullptr;
    capacity = 0;
    owns = false;
}

void mem_stream::mark_open(std::int64_t data_size) {
    readable.set(true);
    writable.set(true);
    opened.set(true);
    position.set(0);
    size.set(data_size);
    // Set anew at each opening, so a caller's own step has to be set after the stream is opened.
    growth_step.set(1024);
}

void mem_stream::open_external(unsigned char* block, std::int64_t offset, std::int64_t length,
                               bool own) {
    free_block();
    // A borrowed block cannot be reallocated, so writes to it stop at its end.
    growable.set(own);
    // From here on `data` and `capacity` count from the offset, not from the start of the block.
    data = block + offset;
    capacity = length;
    // An owned block is freed through its start, so an offset is only meaningful when not owned.
    owns = own && offset == 0;
    mark_open(length);
}

bool mem_stream::open_sized(std::int64_t length) {
    free_block();
    growable.set(true);
    if (length > 0) {
        data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(length), 1));
        if (!data) {
            // Without memory the stream still opens, empty and growable, and only the result tells
            // of the failure.
            mark_open(0);
            return false;
        }
        capacity = length;
        owns = true;
    }
    mark_open(std::max<std::int64_t>(length, 0));
    return true;
}

void mem_stream::open_empty() {
    free_block();
    growable.set(true);
    mark_open(0);
}

// Hands the block to the caller, null if there is none, with its size read before it is reset. The
// stream forgets the block without freeing it but stays open; if growable, its next write
// allocates a new one.
unsigned char* mem_stream::release(std::int64_t& data_size) {
    unsigned char* block = data;
    data_size = size.get();
    data = nullptr;
    capacity = 0;
    owns = false;
    size.set(0);
    position.set(0);
    return block;
}

// The block becomes the stream's and is later freed with `std::free`, so it must come from
// `malloc` or its kin. It must not be the block the stream already owns, as that is freed first.
// The size is held to the block: 100 bytes claimed in a block of 64 give 64.
void mem_stream::take(unsigned char* block, std::int64_t block_size, std::int64_t data_size) {
    free_block();
    data = block;
    capacity = block ? block_size : 0;
    owns = block != nullptr;
    growable.set(true);
    mark_open(block ? std::min(data_size, block_size) : 0);
}

bool mem_stream::seek(std::int64_t offset, int origin) {
    if (!opened.get()) return false;
    std::int64_t base = 0;
    switch (origin) {
        case seek_begin: base = 0; break;
        case seek_current: base = position.get(); break;
        case seek_end: base = size.get(); break;
        default: return false;
    }
    // A target past the end is accepted: reads there give 0, and a growable stream fills the gap
    // at the next write. With a size of 100, -10 from the end gives 90, while -101 is refused.
    std::int64_t target = base + offset;
    if (target < 0) return false;
    position.set(target);
    return true;
}

std::int64_t mem_stream::read(void* buffer, std::int64_t offset, std::int64_t count) {
    count = std::min(count, size.get() - position.get());
    if (count <= 0 || !data) return 0;
    std::memcpy(static_cast<unsigned char*>(buffer) + offset, data + position.get(),
                static_cast<size_t>(count));
    position.set(position.get() + count);
    return count;
}

std::int64_t mem_stream::write(const void* buffer, std::int64_t offset, std::int64_t count) {
    if (count <= 0) return 0;
    const std::int64_t pos = position.get();
    // Room is measured against `size`, not `capacity`: an overwrite within the data skips this
    // branch, and spare capacity is used up before anything is allocated. With a capacity and
    // position of 4096, writing 100 bytes asks for the larger of 5220 and 6144, so 6144.
    if (size.get() - pos < count) {
        if (growable.get()) {
            if (capacity < pos + count) {
                // Grow by half again at least: a download arrives in thousands of small pieces
                // and must not be copied over once per piece.
                std::int64_t want = std::max(pos + count + std::max<std::int64_t>(growth_step.get(), 0),
                                             capacity + capacity / 2);
                auto* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(want)));
                // The old block and its contents are still in place when the allocation fails.
                if (!block) return 0;
                if (data && size.get() > 0)
                    std::memcpy(block, data, static_cast<size_t>(std::min(size.get(), capacity)));
                // Only after the copy, as this frees the old block; it also clears `data`,
                // `capacity` and `owns`, which are then set for the new one.
                free_block();
                data = block;
                capacity = want;
                owns = true;
            }
            // A seek past the end leaves a gap that reads back as zeros.
            if (pos > size.get()) std::memset(data + size.get(), 0, static_cast<size_t>(pos - size.get()));
        } else {
            // In a fixed block of 100, writing 20 bytes at 90 stores 10; at 120 the count becomes
            // -20 and the check below returns 0.
            count = size.get() - pos;
        }
    }
    if (count <= 0) return 0;
    std::memcpy(data + pos, static_cast<const unsigned char*>(buffer) + offset,
                static_cast<size_t>(count));
    size.set(std::max(size.get(), pos + count));
    position.set(pos + count);
    return count;
}

// ---- fs_stream

fs_stream::~fs_stream() {
    // The result of this last flush is lost here; a caller that must know whether its bytes were
    // written calls `close` first.
    if (file) std::fclose(file);
}

bool fs_stream::open(const std::string& path, int open_mode) {
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    name.set(path);
    position.set(0);
    mode = open_mode;
    last_ = last_op::none;
    const char* layout = nullptr;
    switch (open_mode) {
        case write_mode: layout = "wb"; break;
        case append_mode: layout = "a+b"; break;
        case update_mode: layout = "r+b"; break;
        case read_mode: layout = "rb"; break;
        default: break;
    }
    if (layout) {
        bool writes = open_mode != read_mode;
        readable.set(true);
        writable.set(writes);
        opened.set(true);
        file = open_file(path, layout);
    }
    opened_event.fire();
    if (!file) {
        // Takes back the flags set before the file was opened, so a failed open fires the opened
        // event and then the closed one. An unknown mode has no layout and ends here too.
        close();
        return false;
    }
    fseeko(file, 0, SEEK_END);
    off_t end = ftello(file);
    // A file whose end cannot be told, such as a pipe, counts as size 0.
    size.set(end < 0 ? 0 : static_cast<std::int64_t>(end));
    fseeko(file, 0, SEEK_SET);
    return true;
}

// C requires a positioning call between reading and writing on one stdio stream; seeking by 0
// meets that without moving. Runs of the same operation, and the first one, skip it.
void fs_stream::switch_to(last_op op) {
    if (last_ != op && last_ != last_op::none) fseeko(file, 0, SEEK_CUR);
    last_ = op;
}

bool fs_stream::seek(std::int64_t offset, int origin) {
    if (!opened.get() || !file) return false;
    int whence = origin == seek_current ? SEEK_CUR : origin == seek_end ? SEEK_END : SEEK_SET;
    // Unknown origins became `SEEK_SET` above, so they must be turned away before the file is
    // moved.
    if (origin != seek_begin && origin != seek_current && origin != seek_end) return false;
    if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return false;
    // The seek just made serves as the positioning call, so the next read or write needs no other.
    last_ = last_op::none;
    position.set(static_cast<std::int64_t>(ftello(file)));
    return true;
}

std::int64_t fs_stream::read(void* buffer, std::int64_t offset, std::int64_t count) {
    if (!file || count <= 0) return 0;
    switch_to(last_op::reading);
    size_t got = std::fread(static_cast<unsigned char*>(buffer) + offset, 1,
                            static_cast<size_t>(count), file);
    position.set(position.get() + static_cast<std::int64_t>(got));
    return static_cast<std::int64_t>(got);
}

std::int64_t fs_stream::write(const void* buffer, std::int64_t offset, std::int64_t count) {
    if (!file || count <= 0 || !writable.get()) return 0;
    switch_to(last_op::writing);
    size_t put = std::fwrite(static_cast<const unsigned char*>(buffer) + offset, 1,
                             static_cast<size_t>(count), file);
    // Appending writes land at the end whatever the position was, so ask the file.
    off_t now = ftello(file);
    // Appending 10 bytes to a file of 100 from position 0 puts position and size at 110, where
    // adding up would have said 10.
    std::int64_t pos = now < 0 ? position.get() + static_cast<std::int64_t>(put) : now;
    position.set(pos);
    if (pos > size.get()) size.set(pos);
    return static_cast<std::int64_t>(put);
}

bool fs_stream::close() {
    bool ok = true;
    if (file) {
        // stdio buffers writes, so a full disk may show only here, after `write` reported every
        // byte as taken.
        ok = std::fclose(file) == 0;
        file = nullptr;
    }
    readable.set(false);
    writable.set(false);
    opened.set(false);
    closed_event.fire();
    return ok;
}

// ---- adapter_stream

adapter_stream::~adapter_stream() { detach(); }

// Removes exactly the handlers `attach` added, and does so before the stream is deleted; a handler
// added there needs its removal here.
void adapter_stream::detach() {
    if (!attached) return;
    attached->readable.after_change.remove(funct<adapter_stream>(this, &adapter_stream::follow_readable));
    attached->writable.after_change.remove(funct<adapter_stream>(this, &adapter_stream::follow_writable));
    attached->opened.after_change.remove(funct<adapter_stream>(this, &adapter_stream::follow_opened));
    attached->name.after_change.remove(funct<adapter_stream>(this, &adapter_stream::follow_name));
    attached->size.after_change.remove(funct<adapter_stream>(this, &adapter_stream::follow_size));
    attached->position.after_change.remove(funct<adapter_stream>(this, &adapter_stream::follow_position));
    if (owns_attached) delete attached;
    attached = nullptr;
    owns_attached = false;
}

void adapter_stream::attach(stream* other) {
    // Attaching the same stream again must do nothing, as `detach` would delete it first.
    if (other == attached) return;
    detach();
    attached = other;
    owns_attached = true;
    if (!other) return;
    other->readable.after_change.add(funct<adapter_stream>(this, &adapter_stream::follow_readable));
    other->writable.after_change.add(funct<adapter_stream>(this, &adapter_stream::follow_writable));
    other->opened.after_change.add(funct<adapter_stream>(this, &adapter_stream::follow_opened));
    other->name.after_change.add(funct<adapter_stream>(this, &adapter_stream::follow_name));
    other->size.after_change.add(funct<adapter_stream>(this, &adapter_stream::follow_size));
    other->position.after_change.add(funct<adapter_stream>(this, &adapter_stream::follow_position));
    // The handlers answer later changes only, so each is run once by hand for the state the stream
    // already has.
    follow_readable();
    follow_writable();
    follow_opened();
    follow_name();
    follow_size();
    follow_position();
}

bool adapter_stream::seek(std::int64_t offset, int origin) {
    return attached && attached->seek(offset, origin);
}

std::int64_t adapter_stream::read(void* buffer, std::int64_t offset, std::int64_t count) {
    return attached ? attached->read(buffer, offset, count) : 0;
}

std::int64_t adapter_stream::write(const void* buffer, std::int64_t offset, std::int64_t count) {
    return attached ? attached->write(buffer, offset, count) : 0;
}

bool adapter_stream::close() { return attached && attached->close(); }

// ---- copy_stream

bool copy_stream(stream& target, stream& source, std::int64_t chunk) {
    if (!source.readable.get() || !target.writable.get()) return false;
    // The result is ignored: a source that cannot seek is copied from where it stands, and what is
    // left is measured after this.
    source.seek(0, seek_begin);
    std::int64_t left = source.size.get() - source.position.get();
    // An empty source counts as a failure, not as a finished copy.
    if (left <= 0 || chunk <= 0) return false;
    const std::int64_t block_size = std::min(left, chunk);
    std::unique_ptr<unsigned char, void (*)(void*)> buffer(
        static_cast<unsigned char*>(std::malloc(static_cast<size_t>(block_size))), std::free);
    if (!buffer) return false;
    while (left > 0) {
        // With 250 bytes left and a chunk of 100 the reads ask for 100, 100 and 50; a shorter read
        // just means more rounds.
        std::int64_t want = std::min(left, block_size);
        std::int64_t got = source.read(buffer.get(), 0, want);
        if (got <= 0) return false;  // the source ended before its size said
        // A failure midway leaves the pieces already written in the target.
        if (target.write(buffer.get(), 0, got) != got) return false;
        left -= got;
    }
    return true;
}

}  // namespace kiv
