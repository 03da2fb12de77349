#pragma once
// The program's GBK text and Qt's strings meet only here, through core's converter.
#include "text/codepage.h"

#include <QString>
#include <string>

namespace morvane::gui {

inline QString Q(const std::string& gbk) { return QString::fromUtf8(GbkToUtf8(gbk)); }
inline std::string G(const QString& s) { return Utf8ToGbk(s.toUtf8().toStdString()); }

} // namespace morvane::gui
