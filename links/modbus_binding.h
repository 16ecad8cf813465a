// The server's side of the Modbus master: register tags of the device list bound to tags of the
// store by name, every group read turned into tag values, the device alarm tags, and commands for
// Modbus tags turned into register writes through the write queue.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modbus/model.h"
#include "modbus/poll_thread.h"
#include "platform/rtl/datetime.h"

namespace tarvik::links {

class TModbusBinding {
  public:
    explicit TModbusBinding(modbus::TModbusTables& tables = modbus::MB()) : t_(tables) {}

    // Binds by device name (AppName) and register tag name (TopicName); a tag "Alarm" of the
    // device becomes its alarm tag. Before polling starts, on the main thread.
    void BindModbusRegistersToTags();
    // One finished group read, on the main thread: the tags of the group and the alarm tag. A
    // register tag goes through the source path only when its words or its quality differ from
    // the last read of its group (the first read always does), so unchanged reads cost nothing.
    void StoreModbusGroupResult(const modbus::TGroupReadResult& result);
    // A command for tag `nomer` bound to a register: queued as a write. From any thread. A bit of
    // a register is written as the whole register, built on the image its last read brought; a
    // command for a register without such an image is not written (it would guess the other
    // bits) and is logged to write_to_tags.txt.
    void WriteModbusTag(std::int32_t nomer, const std::string& value);
    // One step of the write timer: the oldest queued write into the free slot.
    void TakeQueuedModbusWrite();

  private:
    void DecodeModbusGroup(std::int32_t d, std::int32_t g, const modbus::TGroupReadResult& result,
                           rtl::TDateTime now);

    modbus::TModbusTables& t_;
    // The image of a holding register whose bits are tags: known once a read brought it and
    // while the reads of that register succeed.
    // Bits commanded and not yet sent stay over every read image until their write has left the
    // queue: a read handed over meanwhile began before the write and carries the bits' old state.
    struct TRegisterImage {
        std::vector<std::int32_t> tags;  // the bit tags of the register, which share its image
        bool known = false;
        std::int32_t pendingMask = 0;    // bits commanded by writes not yet sent
        std::int32_t pendingBits = 0;    // their commanded values
        std::uint64_t pendingWrite = 0;  // the queue number of the latest of those writes
    };
    // The image a bit command builds on: the read `word` with the pending bits over it. The
    // pending bits are let go once a read sent after their write (writesDone) brings them.
    static std::int32_t WriteImage(TRegisterImage& image, std::int32_t word, std::uint64_t writesDone);
    std::mutex mutex_;  // guards the write images below and the tags' Val_uint16
    std::map<std::int32_t, std::int32_t> wordOrder_;  // tag -> word order of its register tag
    std::map<std::pair<std::int32_t, std::int32_t>, TRegisterImage> images_;  // (device, register)
    // What the last read of each register tag brought (main thread): [device][group][tag].
    struct TLastRead {
        bool known = false;  // a read was stored
        bool good = false;
        std::int32_t first = 0, second = 0;  // the words of a good read
    };
    std::vector<std::vector<std::vector<TLastRead>>> lastReads_;
};

}  // namespace tarvik::links
