#include "platform/fd_watch.h"

#include <asio/posix/stream_descriptor.hpp>

#include "platform/mainloop.h"

namespace tarvik::plat {

struct TFdWatch::TImpl : std::enable_shared_from_this<TFdWatch::TImpl> {
    TImpl(TMainLoop& loop, int fd, std::function<void()> fn)
        : stream(loop.Context(), fd), onReadable(std::move(fn)) {}

    void Wait() {
        stream.async_wait(asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](std::error_code ec) {
                              if (ec || self->stopped) return;
                              // What escapes the handler is reported; the watch goes on either way.
                              if (self->onReadable) TMainLoop::Guarded("TFdWatch", self->onReadable);
                              if (!self->stopped) self->Wait();
                          });
    }

    asio::posix::stream_descriptor stream;
    std::function<void()> onReadable;
    bool stopped = false;
};

TFdWatch::TFdWatch(TMainLoop& loop, int fd, std::function<void()> onReadable)
    : impl_(std::make_shared<TImpl>(loop, fd, std::move(onReadable))) {
    impl_->Wait();
}

TFdWatch::~TFdWatch() {
    impl_->stopped = true;
    impl_->onReadable = nullptr;
    std::error_code ec;
    impl_->stream.cancel(ec);
    impl_->stream.release();  // the owner closes the descriptor
}

}  // namespace tarvik::plat
