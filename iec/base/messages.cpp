#include "iec/base/messages.h"

#include "iec/base/limits.h"
#include "platform/logfile.h"

namespace tarvik::iec {

TMessBuff& IecMessBuff() {
    static TMessBuff buff(kIecMessBuffSize);
    return buff;
}

TErrLstArm::TErrLstArm(std::string_view stationNumberFile) {
    Add(1000, "Пустое сообщение");
    Add(1001, "Мала константа MAX_KPLIST");
    Add(1002, "Пуст список КП");
    Add(1003, "Превшена константа MAXTITARM");
    Add(1004, "Ошибка открытия файла");
    Add(1005, "По КП не найдено сигналов в файле ElemCode.000 или плохие #ПС или #КП");
    Add(1006, "Повтор #КП в текстовом файле типа " + std::string(stationNumberFile));
    Add(1007, "Повтор имени КП в текстовом файле типа KpList.dat");
    Add(1008, "Неизвестный код сообщения");
}

bool TErrLstArm::Add(std::uint16_t code, std::string_view text) {
    if (count_ >= kErrListSize) return false;
    Code[static_cast<std::size_t>(count_)] = code;
    mess[static_cast<std::size_t>(count_)] = std::string(text);
    ++count_;
    return true;
}

std::string TErrLstArm::GetMess(std::uint16_t code) const {
    for (std::int32_t i = 0; i < count_; ++i) {
        if (Code[static_cast<std::size_t>(i)] == code)
            return std::to_string(code) + ": " + mess[static_cast<std::size_t>(i)];
    }
    return count_ > 0 ? mess[static_cast<std::size_t>(count_ - 1)] : std::string();
}

std::string TErrLstArm::GetMess(std::uint16_t code, std::string_view extra) const {
    return GetMess(code) + "\r" + std::string(extra);
}

const TErrLstArm& IecErrList() {
    static const TErrLstArm list;
    return list;
}

void LogIecRefusal(std::string_view text) {
    plat::LogToFile(text, "log_service.txt");
}

}  // namespace tarvik::iec
