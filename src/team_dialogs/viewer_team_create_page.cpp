#include "src/team_dialogs/viewer_team_dialog.h"

#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_theme.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace viewer_team_dialog_parts;

QWidget *ViewerTeamDialog::createBody()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(textLabel(QStringLiteral("Kot lastnik ekipe upravljaš člane in skrbnike. Projekti ostanejo "
                                               "zasebni, dokler jih izrecno ne dodeliš.")));
    column->addWidget(spacer(16));
    column->addWidget(textLabel(QStringLiteral("Ime ekipe"), viewerOvrikTheme().textTheme.labelMedium));
    column->addWidget(spacer(4));
    auto *name = new QLineEdit(m_state->teamName);
    name->setObjectName(QStringLiteral("team-name"));
    name->setPlaceholderText(QStringLiteral("npr. Gradbišče Jug"));
    name->setMaxLength(80);
    name->setAccessibleName(QStringLiteral("Ime ekipe"));
    whileIdle(name);
    connect(name, &QLineEdit::textChanged, this, [this](const QString &text) { m_state->teamName = text; });
    connect(name, &QLineEdit::returnPressed, this, [this] { QCoro::Task<> creating = m_state->createTeam(); });
    column->addWidget(name);
    // Typed into at once, once the page is in place.
    QTimer::singleShot(0, name, [name] { name->setFocus(Qt::OtherFocusReason); });
    column->addWidget(spacer(16));
    QPushButton *create = viewerDialogActionButton(QStringLiteral("Ustvari ekipo"), "filled", std::nullopt);
    create->setObjectName(QStringLiteral("team-create-confirm"));
    whileIdle(create);
    connect(create, &QPushButton::clicked, this, [this] { QCoro::Task<> creating = m_state->createTeam(); });
    column->addWidget(create, 0, Qt::AlignLeft);
    // The field follows the state when the state clears it (it is never rebuilt while focused).
    QPointer<QLineEdit> field = name;
    m_updaters.append([this, field] {
        if (field && field->text() != m_state->teamName)
            field->setText(m_state->teamName);
    });
    return page;
}
