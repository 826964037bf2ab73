/*
 * Turns a loosely typed "filesDropped" call into a typed dropped signal. handleMethodCall filters
 * by method name and decodeEvent checks the arguments, which may be a map with paths and
 * coordinates or a bare list of paths. Arguments without a usable path emit nothing.
 */
#include "src/workspace/windows_drop_receiver.h"

#include "contract/text_rules.h"

#include <QCoreApplication>

#include <cmath>

WindowsDropReceiver *WindowsDropReceiver::instance()
{
    // Built on the first call and shared afterwards; an application object that exists by then
    // becomes its parent.
    static WindowsDropReceiver *receiver = [] {
        auto *made = new WindowsDropReceiver;
        if (QCoreApplication::instance())
            made->setParent(QCoreApplication::instance());
        return made;
    }();
    return receiver;
}

std::optional<WindowsDropEvent> WindowsDropReceiver::decodeEvent(const QVariant &arguments)
{
    QVariantList list;
    std::optional<QPointF> position;
    if (arguments.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = arguments.toMap();
        list = map.value(QStringLiteral("paths")).toList();
        const QVariant x = map.value(QStringLiteral("x"));
        const QVariant y = map.value(QStringLiteral("y"));
        const auto isNumber = [](const QVariant &value) {
            switch (value.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
            case QMetaType::Double:
            case QMetaType::Float: return true;
            default: return false;
            }
        };
        // Both coordinates must be finite numbers; otherwise the position stays empty and the
        // paths still count.
        if (isNumber(x) && isNumber(y) && std::isfinite(x.toDouble()) && std::isfinite(y.toDouble()))
            position = QPointF(x.toDouble(), y.toDouble());
    } else if (arguments.typeId() == QMetaType::QVariantList || arguments.typeId() == QMetaType::QStringList) {
        list = arguments.toList();
    } else {
        return std::nullopt;
    }
    WindowsDropEvent event;
    for (const QVariant &item : std::as_const(list)) {
        // Entries of another type are skipped, not converted: a list of "a.png" and 7 yields one
        // path.
        if (item.typeId() != QMetaType::QString)
            continue;
        const QString path = item.toString();
        if (!isBlankText(path))
            event.paths.append(path);
    }
    if (event.paths.isEmpty())
        return std::nullopt;
    event.position = position;
    return event;
}

void WindowsDropReceiver::handleMethodCall(const QString &method, const QVariant &arguments)
{
    if (method != QStringLiteral("filesDropped"))
        return;
    if (const auto event = decodeEvent(arguments))
        Q_EMIT dropped(*event);
}
