/*
 * Builds and checks the form for a new cloud project. Free functions validate the name and split
 * the spaces text, while buildForm makes the fields and buttons, which reach the base dialog
 * packed in its content struct. The constructor then finds those widgets again by object name and
 * wires Enter, cancel and submit. submit() runs both validators, shows their results under the
 * fields and, when both pass, fills the draft before it accepts, so that the draft is there once
 * the dialog has finished.
 */
#include "src/home/create_cloud_project_dialog.h"

#include "src/home/cloud_dialog_parts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"

#include <QAction>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

std::optional<QString> validateCloudProjectName(const QString &value)
{
    // Length is measured after trimming, on the same text the draft receives, and a name of blanks
    // alone counts as empty.
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Vnesi ime projekta.");
    // The dialog's own field already stops at this length, so the check matters for text that
    // comes from elsewhere.
    if (trimmed.size() > kCloudProjectNameMaxLength)
        return QStringLiteral("Največ 80 znakov.");
    return std::nullopt;
}

QStringList cloudSpaceNames(const QString &text)
{
    // The + takes a run of breaks as one, so "A", CR, LF, CR, LF, " B " gives the two names "A"
    // and "B". The pattern is static so that it is built once.
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    QStringList names;
    for (const QString &piece : text.split(lineBreaks)) {
        const QString name = piece.trimmed();
        // A break at the start or end of the text still leaves an empty piece, and a line of
        // blanks trims down to one.
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

std::optional<QString> validateCloudSpaces(const QString &text)
{
    // The checks work on the parsed names, so blank lines neither use up the limit nor count as
    // duplicates. The first check that fails decides the one message shown.
    const QStringList names = cloudSpaceNames(text);
    if (names.isEmpty())
        return QStringLiteral("Dodaj vsaj en prostor.");
    if (names.size() > kCloudProjectMaxSpaces)
        return QStringLiteral("Največ 100 prostorov.");
    for (const QString &name : names)
        if (name.size() > kCloudSpaceNameMaxLength)
            return QStringLiteral("Ime posameznega prostora ima lahko največ 80 znakov.");
    QSet<QString> seen;
    for (const QString &name : names) {
        // Names that differ only in case clash, such as "Kuhinja" and "kuhinja". The lower-case
        // form is used just for comparing; the draft keeps the spelling typed.
        const QString lower = name.toLower();
        if (seen.contains(lower))
            return QStringLiteral("Imena prostorov se ne smejo podvajati.");
        seen.insert(lower);
    }
    return std::nullopt;
}

namespace {

// Carries the widgets from buildForm to createProjectContent and owns none of them. The fields and
// error labels are children of body, while the two buttons are made outside it and handed over as
// the dialog's actions.
struct Form
{
    QWidget *body = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *client = nullptr;
    QLineEdit *address = nullptr;
    QPlainTextEdit *spaces = nullptr;
    QLabel *nameError = nullptr;
    QLabel *spacesError = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *submit = nullptr;
};

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont bold = label->font();
    bold.setWeight(QFont::DemiBold);
    label->setFont(bold);
    return label;
}

QLabel *errorLabel(const QString &key, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    // The key "cloud-project-name" gives "cloud-project-name-error", the name the constructor
    // looks for.
    label->setObjectName(key + QStringLiteral("-error"));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, viewerOvrikTheme().colorScheme.error);
    label->setPalette(palette);
    label->hide();
    return label;
}

QLineEdit *lineField(const QString &key, const QString &label, char32_t glyph, int maxLength, QWidget *parent)
{
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    auto *field = new QLineEdit(parent);
    field->setObjectName(key);
    // The visible caption is a separate label that is not tied to the field, so the field carries
    // the same words itself for screen readers.
    field->setAccessibleName(label);
    // Longer typed or pasted text is cut here, so client and address need no length check in
    // submit().
    field->setMaxLength(maxLength);
    field->addAction(
        viewerMaterialIcon(glyph, scheme.onSurfaceVariant, scheme.onSurfaceVariant), QLineEdit::LeadingPosition);
    return field;
}

// Shows whether a field's value failed, with its text below it.
void showError(QWidget *field, QLabel *label, const std::optional<QString> &error)
{
    label->setText(error.value_or(QString()));
    label->setVisible(error.has_value());
    // A style does not look at a changed dynamic property by itself; unpolish and polish make it
    // apply the new value. A property that was never set reads as false, so a field that was valid
    // from the start is left alone.
    if (field->property(viewerInputErrorProperty).toBool() != error.has_value()) {
        field->setProperty(viewerInputErrorProperty, error.has_value());
        field->style()->unpolish(field);
        field->style()->polish(field);
    }
}

Form buildForm()
{
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    Form form;
    form.body = new QWidget;
    auto *column = new QVBoxLayout(form.body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(cloudBodyText(QStringLiteral("Pripravi projekt in prostore vnaprej. Nato ga odpri, uvozi "
                                                   "fotografije ter dodaj meritve in oznake. Telefon bo preverjeno "
                                                   "Cloud revizijo samodejno prevzel."),
        form.body));
    column->addSpacing(12);

    column->addWidget(fieldLabel(QStringLiteral("Ime projekta *"), form.body));
    form.name = lineField(QStringLiteral("cloud-project-name"), QStringLiteral("Ime projekta"), cloud_glyph::folder,
        kCloudProjectNameMaxLength, form.body);
    form.name->setPlaceholderText(QStringLiteral("npr. Novak - kuhinja"));
    column->addWidget(form.name);
    auto *nameFoot = new QHBoxLayout;
    form.nameError = errorLabel(QStringLiteral("cloud-project-name"), form.body);
    nameFoot->addWidget(form.nameError, 1);
    auto *counter = new QLabel(QStringLiteral("0/80"), form.body);
    counter->setTextFormat(Qt::PlainText);
    counter->setObjectName(QStringLiteral("cloud-project-name-counter"));
    // While the error label is hidden the counter gets the whole row, and this alignment keeps its
    // figures at the right edge.
    counter->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QPalette muted = counter->palette();
    muted.setColor(QPalette::WindowText, scheme.onSurfaceVariant);
    counter->setPalette(muted);
    nameFoot->addWidget(counter, 0, Qt::AlignTop);
    column->addLayout(nameFoot);
    // Counts the raw text, outer blanks included, as the field's maximum length does: "Novak "
    // shows 6/80 although the draft will hold the 5 characters of "Novak". With the counter as
    // context object, the connection ends when the label is deleted.
    QObject::connect(form.name, &QLineEdit::textChanged, counter, [counter](const QString &text) {
        counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kCloudProjectNameMaxLength));
    });
    column->addSpacing(6);

    column->addWidget(fieldLabel(QStringLiteral("Naročnik"), form.body));
    form.client = lineField(QStringLiteral("cloud-project-client"), QStringLiteral("Naročnik"), cloud_glyph::person,
        kCloudProjectClientMaxLength, form.body);
    column->addWidget(form.client);
    column->addSpacing(12);

    column->addWidget(fieldLabel(QStringLiteral("Naslov"), form.body));
    form.address = lineField(QStringLiteral("cloud-project-address"), QStringLiteral("Naslov"), cloud_glyph::location,
        kCloudProjectAddressMaxLength, form.body);
    column->addWidget(form.address);
    column->addSpacing(12);

    auto *spacesTitle = new QHBoxLayout;
    spacesTitle->setSpacing(6);
    spacesTitle->addWidget(cloudGlyphLabel(cloud_glyph::room, scheme.onSurfaceVariant, 18, form.body));
    spacesTitle->addWidget(fieldLabel(QStringLiteral("Prostori *"), form.body), 1);
    column->addLayout(spacesTitle);
    form.spaces = new QPlainTextEdit(form.body);
    form.spaces->setObjectName(QStringLiteral("cloud-project-spaces"));
    form.spaces->setAccessibleName(QStringLiteral("Prostori"));
    form.spaces->setPlaceholderText(QStringLiteral("Vsak prostor vnesi v svojo vrstico"));
    // One name is enough for validateCloudSpaces, so with this default the user has to fill in
    // only the project name.
    form.spaces->setPlainText(QStringLiteral("Prostor 1"));
    // Without this, Tab would insert a tab character and keep keyboard users inside the field.
    form.spaces->setTabChangesFocus(true);
    {
        // Three to six visible lines.
        const int line = QFontMetrics(form.spaces->font()).lineSpacing();
        // Adds both borders, both document margins and 16 pixels to the text height. With a border
        // of 1, a margin of 4 and lines of 20 pixels this is 2 + 8 + 16 = 26, so the field is
        // between 86 and 146 pixels high.
        const int frame = 2 * form.spaces->frameWidth() + int(2 * form.spaces->document()->documentMargin()) + 16;
        form.spaces->setMinimumHeight(3 * line + frame);
        form.spaces->setMaximumHeight(6 * line + frame);
    }
    column->addWidget(form.spaces);
    form.spacesError = errorLabel(QStringLiteral("cloud-project-spaces"), form.body);
    column->addWidget(form.spacesError);
    column->addSpacing(12);

    auto *info = new QFrame(form.body);
    info->setObjectName(QStringLiteral("cloud-project-info"));
    // The selector names this one frame, so the background and rounding do not spread to the icon
    // and text inside it. HexArgb writes the colour with its alpha, which the plain form would
    // drop.
    info->setStyleSheet(QStringLiteral("#cloud-project-info { background: %1; border-radius: 12px; }")
                            .arg(scheme.secondaryContainer.name(QColor::HexArgb)));
    auto *infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(14, 12, 14, 12);
    infoRow->setSpacing(12);
    infoRow->addWidget(cloudGlyphLabel(cloud_glyph::sync, scheme.onSecondaryContainer, 20, info), 0, Qt::AlignTop);
    QLabel *infoText = cloudBodyText(
        QStringLiteral("Projekt bo shranjen v Zorvel Cloud. Spremembe bodo na voljo tudi na telefonu."), info);
    QPalette onInfo = infoText->palette();
    onInfo.setColor(QPalette::WindowText, scheme.onSecondaryContainer);
    infoText->setPalette(onInfo);
    infoRow->addWidget(infoText, 1);
    column->addWidget(info);

    form.cancel = viewerDialogActionButton(QStringLiteral("Prekliči"), "text", std::nullopt);
    // The constructor connects both buttons by their object names. Those two lookups are not
    // asserted, so a name changed in one place only would leave the button without its connection.
    form.cancel->setObjectName(QStringLiteral("cloud-project-create-cancel"));
    form.submit = viewerDialogActionButton(QStringLiteral("Ustvari in odpri"), "filled", cloud_glyph::cloudUpload);
    form.submit->setObjectName(QStringLiteral("cloud-project-create-submit"));
    return form;
}

// Copies pointers and layout values only, so the form may be a temporary; the widgets themselves
// are the ones buildForm made.
ViewerModalDialogContent createProjectContent(const Form &form)
{
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Nov Zorvel Cloud projekt");
    content.icon = cloud_glyph::newFolder;
    content.body = form.body;
    content.actions = { form.cancel, form.submit };
    content.maxWidth = 608;
    content.scrollable = true;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    return content;
}

} // namespace

// The base class wants its content ready, so the form is built in the initialiser list. The
// members cannot be filled that early, because their own nullptr initialisers run after the base
// constructor; the body looks the widgets up instead.
CreateCloudProjectDialog::CreateCloudProjectDialog(QWidget *parent)
    : ViewerModalDialog(createProjectContent(buildForm()), parent)
{
    setObjectName(QStringLiteral("cloud-create-project-dialog"));
    setWindowTitle(QStringLiteral("Nov Zorvel Cloud projekt"));
    // These lookups depend on the base dialog having placed the body beneath itself, and on the
    // names matching those set in buildForm.
    m_name = findChild<QLineEdit *>(QStringLiteral("cloud-project-name"));
    m_client = findChild<QLineEdit *>(QStringLiteral("cloud-project-client"));
    m_address = findChild<QLineEdit *>(QStringLiteral("cloud-project-address"));
    m_spaces = findChild<QPlainTextEdit *>(QStringLiteral("cloud-project-spaces"));
    m_nameError = findChild<QLabel *>(QStringLiteral("cloud-project-name-error"));
    m_spacesError = findChild<QLabel *>(QStringLiteral("cloud-project-spaces-error"));
    // Q_ASSERT is compiled out of release builds, so a changed object name shows up here only in a
    // debug build.
    Q_ASSERT(m_name && m_client && m_address && m_spaces && m_nameError && m_spacesError);
    // Enter moves on to the next field.
    connect(m_name, &QLineEdit::returnPressed, m_client, [this] { m_client->setFocus(Qt::TabFocusReason); });
    // The tab reason makes a line edit select its contents when it gets the focus, just as if the
    // user had pressed Tab.
    connect(m_client, &QLineEdit::returnPressed, m_address, [this] { m_address->setFocus(Qt::TabFocusReason); });
    connect(m_address, &QLineEdit::returnPressed, m_spaces, [this] { m_spaces->setFocus(Qt::TabFocusReason); });
    // Rejecting leaves m_draft empty, which is how the opener tells a cancelled dialog from a
    // submitted one.
    if (auto *cancel = findChild<QPushButton *>(QStringLiteral("cloud-project-create-cancel")))
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    if (auto *create = findChild<QPushButton *>(QStringLiteral("cloud-project-create-submit")))
        connect(create, &QPushButton::clicked, this, &CreateCloudProjectDialog::submit);
    // The name has the focus when the dialog opens.
    m_name->setFocus(Qt::OtherFocusReason);
}

void CreateCloudProjectDialog::submit()
{
    // A draft that is set means the form was already accepted, so a second press while the dialog
    // closes does nothing.
    if (m_draft)
        return;
    const std::optional<QString> nameError = validateCloudProjectName(m_name->text());
    const std::optional<QString> spacesError = validateCloudSpaces(m_spaces->toPlainText());
    // Both results are shown before the early return, so the user sees both messages at once and
    // the message of a field since corrected goes away.
    showError(m_name, m_nameError, nameError);
    showError(m_spaces, m_spacesError, spacesError);
    if (nameError || spacesError)
        return;
    // Uses the same trimming and splitting as the validators, so the draft holds exactly what they
    // passed. A client or address of blanks alone becomes an empty string.
    m_draft = CloudProjectDraft { m_name->text().trimmed(), m_client->text().trimmed(), m_address->text().trimmed(),
        cloudSpaceNames(m_spaces->toPlainText()) };
    accept();
}
