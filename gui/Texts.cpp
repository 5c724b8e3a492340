#include "gui/Texts.h"

#include <QCoreApplication>

#include "platform/GbkText.h"

namespace webward {

QString ToQString(std::string_view text) {
    return QString::fromStdString(Gb18030ToUtf8Lossy(text));
}

std::string FromQString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::string_view view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return Utf8ToGb18030(view).value_or(std::string(view));
}

namespace texts {

std::string Gbk(std::string_view utf8) { return Utf8ToGbk(utf8).value_or(std::string(utf8)); }

// Without the English catalogue installed the source comes back as it is.
std::string TText::operator()() const {
    return Gbk(QCoreApplication::translate("texts", Source, Disambiguation).toStdString());
}

}  // namespace texts
}  // namespace webward
