#include "src/workspace/viewer_discard_changes_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

ViewerDiscardChangesDialog::ViewerDiscardChangesDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("viewer-discard-changes-dialog"));
    setWindowTitle(QStringLiteral("Neshranjene spremembe"));
    setModal(true);
    setMaximumWidth(620);

    auto *layout = new QVBoxLayout(this);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *text = new QLabel(
        QStringLiteral("Projekt vsebuje neshranjene uredniške spremembe. Ali želiš zapreti zavihek in jih zavreči?"));
    text->setWordWrap(true);
    scroll->setWidget(text);
    layout->addWidget(scroll);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Prekliči"), this);
    cancel->setObjectName(QStringLiteral("viewer-discard-changes-cancel"));
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    actions->addWidget(cancel);
    auto *confirm = new QPushButton(QStringLiteral("Zavrzi in zapri"), this);
    confirm->setObjectName(QStringLiteral("viewer-discard-changes-confirm"));
    confirm->setDefault(true);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(confirm);
    layout->addLayout(actions);
}
