#pragma once

// A dense one-page vector PDF as a plotting library makes it (matplotlib, Debian's python3-matplotlib):
// an A3 grid of apartments with walls, door arcs, texts and hatches. Made by
// tests/support/apartment_plan_pdf.py in `folder`; empty when Python or matplotlib is missing.

#include "tests/support/python_fixture.h"

#include <QByteArray>
#include <QDir>
#include <QString>

// The plan with `apartmentsPerSide` squared apartments (30 makes a page of about 115 KB).
inline QByteArray apartmentPlanPdf(int apartmentsPerSide, const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("stanovanja-%1.pdf").arg(apartmentsPerSide));
    return pythonFixture(QStringLiteral("apartment_plan_pdf.py"), { QString::number(apartmentsPerSide) }, path);
}
