// Watches a descriptor that somebody else owns (a serial port) on the main loop: the handler
// runs on the loop thread whenever bytes wait to be read, so the receive event of a port never
// blocks the loop. The handler must read what waits, or it is called again at once.
#pragma once

#include <functional>
#include <memory>

namespace tarvik::plat {

class TMainLoop;

class TFdWatch {
  public:
    TFdWatch(TMainLoop& loop, int fd, std::function<void()> onReadable);
    ~TFdWatch();  // stops watching; the descriptor stays open
    TFdWatch(const TFdWatch&) = delete;
    TFdWatch& operator=(const TFdWatch&) = delete;

  private:
    struct TImpl;
    std::shared_ptr<TImpl> impl_;
};

}  // namespace tarvik::plat
