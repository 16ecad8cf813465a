// Small helpers of the Modbus windows: texts between UTF-8 and Qt, named widgets.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace tarvik::conf {

inline QString U8(const char* text) { return QString::fromUtf8(text); }
inline QString U8(const std::string& text) { return QString::fromStdString(text); }

inline QStringList Items(const std::vector<std::string>& texts) {
    QStringList out;
    for (const std::string& t : texts) out << QString::fromStdString(t);
    return out;
}

template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace tarvik::conf
