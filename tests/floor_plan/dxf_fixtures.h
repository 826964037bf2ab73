#pragma once

// Small ASCII DXF texts for the floor-plan tests: pairs as alternating code and value lines.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace dxf_fixtures {

// Lines written as C strings.
inline QStringList pairs(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

// The lines joined with line feeds, with a last line feed.
inline QByteArray lines(const QStringList &lines)
{
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// The body's lines inside an ENTITIES section, followed by the end of file.
inline QStringList entitiesSection(const QStringList &body)
{
    return QStringList { QStringLiteral("0"), QStringLiteral("SECTION"), QStringLiteral("2"),
        QStringLiteral("ENTITIES") }
    + body + QStringList { QStringLiteral("0"), QStringLiteral("ENDSEC"), QStringLiteral("0"), QStringLiteral("EOF") };
}

inline QByteArray drawing(const QStringList &body)
{
    return lines(entitiesSection(body));
}
inline QByteArray drawing(std::initializer_list<const char *> body)
{
    return drawing(pairs(body));
}
inline QByteArray lines(std::initializer_list<const char *> items)
{
    return lines(pairs(items));
}

inline QStringList line(double x1, double y1, double x2, double y2)
{
    return { QStringLiteral("0"), QStringLiteral("LINE"), QStringLiteral("8"), QStringLiteral("Zidovi"),
        QStringLiteral("10"), QString::number(x1), QStringLiteral("20"), QString::number(y1), QStringLiteral("30"),
        QStringLiteral("0.0"), QStringLiteral("11"), QString::number(x2), QStringLiteral("21"), QString::number(y2),
        QStringLiteral("31"), QStringLiteral("0.0") };
}

inline QStringList arc(double x, double y, double radius, double startAngle, double endAngle)
{
    return { QStringLiteral("0"), QStringLiteral("ARC"), QStringLiteral("10"), QString::number(x), QStringLiteral("20"),
        QString::number(y), QStringLiteral("40"), QString::number(radius), QStringLiteral("50"),
        QString::number(startAngle), QStringLiteral("51"), QString::number(endAngle) };
}

inline QStringList circle(double x, double y, double radius)
{
    return { QStringLiteral("0"), QStringLiteral("CIRCLE"), QStringLiteral("10"), QString::number(x),
        QStringLiteral("20"), QString::number(y), QStringLiteral("40"), QString::number(radius) };
}

// An outline of the rectangle (0,0)–(width,height) as a closed LWPOLYLINE.
inline QStringList rectangle(double width, double height)
{
    return { QStringLiteral("0"), QStringLiteral("LWPOLYLINE"), QStringLiteral("90"), QStringLiteral("4"),
        QStringLiteral("70"), QStringLiteral("1"), QStringLiteral("10"), QStringLiteral("0"), QStringLiteral("20"),
        QStringLiteral("0"), QStringLiteral("10"), QString::number(width), QStringLiteral("20"), QStringLiteral("0"),
        QStringLiteral("10"), QString::number(width), QStringLiteral("20"), QString::number(height),
        QStringLiteral("10"), QStringLiteral("0"), QStringLiteral("20"), QString::number(height) };
}

} // namespace dxf_fixtures
