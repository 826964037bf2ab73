/*
 * Builds the settings dialog from collapsible sections and edits a working copy of the settings.
 * dialogContent creates the widgets and gives them object names; the constructor then has
 * showSettings put the values into them and connectControls wire them up, both finding the widgets
 * by those names. Each edit replaces m_settings through change(). Saving copies m_settings to
 * m_saved and accepts the dialog, while cancelling rejects it and leaves m_saved as it was. A
 * section's header drives its own arrow and, through its toggled signal, the height of the body
 * below it.
 */
#include "src/settings_dialog/viewer_settings_dialog.h"

#include "theme/motion_policy.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_dialog_labels.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_text_roles.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <chrono>

namespace {

constexpr char32_t settingsGlyph = 0xE8B8; // settings
constexpr char32_t accountGlyph = 0xE853; // account_circle
constexpr char32_t cloudSyncGlyph = 0xEB5A; // cloud_sync
constexpr char32_t syncGlyph = 0xE627; // sync
constexpr char32_t treeGlyph = 0xE97A; // account_tree
constexpr char32_t swapVertGlyph = 0xE8D5; // swap_vert
constexpr char32_t rulerGlyph = 0xE41C; // straighten
constexpr char32_t shareGlyph = 0xE80D; // share
constexpr char32_t imageGlyph = 0xE3F4; // image
constexpr char32_t resetGlyph = 0xE5D5; // refresh
constexpr char32_t checkGlyph = 0xE5CA; // check
constexpr char32_t expandGlyph = 0xE5CF; // expand_more

// Shared by the arrow and the section body, so that both start and end together.
constexpr std::chrono::milliseconds sectionAnimation { 180 };
constexpr int sectionSpacing = 12;

const PelvarThemeData &theme()
{
    return viewerOvrikTheme();
}

using viewer_dialog_labels::glyphLabel;
using viewer_dialog_labels::textLabel;

// Declared ahead because the SectionHeader constructor installs it, while its definition needs
// both SectionHeader and SectionHeaderAccessible to be complete.
QAccessibleInterface *sectionHeaderAccessible(const QString &, QObject *object);

// The header of a section: its icon, its title taking the remaining width and an expand arrow that turns
// half a turn while the section is open. Checked while open.
class SectionHeader : public QAbstractButton
{
public:
    SectionHeader(char32_t icon, const QString &title, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_icon(icon)
    {
        setText(title);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFont(viewerTextStyle(theme().textTheme.titleMedium).withWeight(700).font());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(title);
        // Accessibility factories are registered for the whole process. The static initializer
        // runs once, so the factory is installed a single time however many headers are created.
        static const bool accessibleHeaders = (QAccessible::installFactory(sectionHeaderAccessible), true);
        Q_UNUSED(accessibleHeaders);
        m_turn = new QVariantAnimation(this);
        m_turn->setEasingCurve(QEasingCurve::InOutCubic);
        // m_angle follows every animation step and so holds the angle the arrow has right now,
        // which is where a reversed turn starts from.
        connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_angle = value.toDouble();
            update();
        });
        // Runs for mouse, keyboard and accessibility presses alike, since all of them end in a
        // toggle. Both flags are marked as changed because expanded and collapsed swap together;
        // the new values come from SectionHeaderAccessible::state().
        connect(this, &QAbstractButton::toggled, this, [this](bool open) {
            QAccessible::State changed;
            changed.expanded = true;
            changed.collapsed = true;
            QAccessibleStateChangeEvent expansion(this, changed);
            QAccessible::updateAccessibility(&expansion);
            const double target = open ? 180 : 0;
            m_turn->stop();
            const int duration = MotionPolicy::animationMilliseconds(sectionAnimation);
            // With animations switched off or the header not on screen there is nothing to show,
            // so the arrow jumps to its final angle.
            if (duration == 0 || !isVisible()) {
                m_angle = target;
                update();
                return;
            }
            m_turn->setDuration(duration);
            // Starting from the current angle keeps a quick second press smooth: an arrow closed
            // again at 90 degrees turns back from 90, not from 180.
            m_turn->setStartValue(m_angle);
            m_turn->setEndValue(target);
            m_turn->start();
        });
    }

    double arrowAngle() const { return m_angle; }
    // The height is binding because the vertical size policy is Fixed; the width is a mere
    // suggestion, as the header expands sideways.
    QSize sizeHint() const override { return { 200, 56 }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PelvarColorScheme &s = theme().colorScheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus())
            painter.fillRect(rect(), theme().hoverColor.value_or(withOpacity(s.primary, 0.07)));
        const QRectF icon(16, (height() - 22) / 2.0, 22, 22);
        paintViewerMaterialGlyph(painter, icon, m_icon, s.primary);
        const QRectF arrow(width() - 16 - 24, (height() - 24) / 2.0, 24, 24);
        painter.save();
        // Rotation turns around the origin, so the origin is moved to the middle of the arrow and
        // the glyph is drawn in a rectangle centred on it. The restore below keeps the title from
        // being turned as well.
        painter.translate(arrow.center());
        painter.rotate(m_angle);
        paintViewerMaterialGlyph(painter, arrow.translated(-arrow.center()), expandGlyph, viewerMutedColor());
        painter.restore();
        painter.setFont(font());
        painter.setPen(s.onSurface);
        // The title fills what the icon and the arrow leave, with gaps of 12. At a width of 300
        // the icon ends at 38 and the arrow starts at 260, so the title runs from 50 to 248;
        // longer text is cut with an ellipsis.
        const QRectF title(icon.right() + 12, 0, arrow.left() - 12 - icon.right() - 12, height());
        painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(font()).elidedText(text(), Qt::ElideRight, int(title.width())));
    }

private:
    char32_t m_icon;
    double m_angle = 0;
    QVariantAnimation *m_turn = nullptr;
};

// Screen readers meet a section header as a button that expands and collapses its section, not as a
// toggle.
class SectionHeaderAccessible : public QAccessibleWidget
{
public:
    explicit SectionHeaderAccessible(QAbstractButton *header)
        : QAccessibleWidget(header, QAccessible::Button)
    {
    }

    // Falls back to the button's own text when the base class has no name to give, so the header
    // is not announced without one.
    QString text(QAccessible::Text kind) const override
    {
        const QString text = QAccessibleWidget::text(kind);
        return kind == QAccessible::Name && text.isEmpty() ? header()->text() : text;
    }
    QAccessible::State state() const override
    {
        // The base class handles widgets in general and knows nothing of buttons, so the pressed
        // state is added here, and the checked state is reported as expanded or collapsed.
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = header()->isChecked();
        state.collapsed = !header()->isChecked();
        state.pressed = header()->isDown();
        return state;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    // A press goes through click(), so an assistive tool sets off the same toggle, animations and
    // state event as the mouse does. Other actions, such as setting the focus, stay with the base
    // class.
    void doAction(const QString &action) override
    {
        if (action == pressAction())
            header()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because the constructor accepts nothing but a QAbstractButton.
    QAbstractButton *header() const { return static_cast<QAbstractButton *>(widget()); }
};

// Qt asks this for other objects too, and a null answer lets it go on to its other factories. The
// class name is no help, since SectionHeader has no Q_OBJECT and reports the name of its base
// class, so the type is tested with a dynamic_cast.
QAccessibleInterface *sectionHeaderAccessible(const QString &, QObject *object)
{
    if (auto *header = dynamic_cast<SectionHeader *>(object))
        return new SectionHeaderAccessible(header);
    return nullptr;
}

// One section on an inset surface: the header across the whole width, and below it the subtitle and the
// children, shown while open. Opening and closing animate the height over 180 ms; a closed body is hidden
// and keeps its state.
class SettingsSection : public ViewerOvrikSurface
{
public:
    // The children are handed over: adding them to the layout makes them children of the body, so
    // callers can pass freshly created widgets without a parent.
    SettingsSection(const QString &id, char32_t icon, const QString &title, const std::optional<QString> &subtitle,
        const QList<QWidget *> &children)
        : ViewerOvrikSurface(ViewerOvrikSurfaceLook {
            .radius = 16, .elevation = ViewerOvrikElevation::inset, .opacity = 1.0, .depth = 1 })
    {
        setObjectName(QStringLiteral("viewer-settings-section-box-") + id);
        setClipBehavior(ViewerOvrikClip::antiAlias);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_header = new SectionHeader(icon, title, content);
        m_header->setObjectName(QStringLiteral("viewer-settings-section-") + id);
        column->addWidget(m_header);

        m_body = new QWidget(content);
        m_body->setObjectName(QStringLiteral("viewer-settings-section-body-") + id);
        auto *body = new QVBoxLayout(m_body);
        body->setContentsMargins(16, 0, 16, 16);
        body->setSpacing(12);
        if (subtitle)
            body->addWidget(textLabel(*subtitle, viewerTextStyle(theme().textTheme.bodySmall), viewerMutedColor()));
        for (QWidget *child : children)
            body->addWidget(child);
        // Matches the header, which starts unchecked. The layout gives a hidden body no room, so a
        // closed section is just as high as its header.
        m_body->setVisible(false);
        column->addWidget(m_body);
        setChild(content);

        // Animating the maximum height rather than the geometry leaves the layout in charge, so
        // the widgets below move along with the edge of the body.
        m_animation = new QPropertyAnimation(m_body, "maximumHeight", this);
        m_animation->setEasingCurve(QEasingCurve::InOutCubic);
        // Sent when a run reaches its end, not when stop() interrupts it, so the header's checked
        // state tells which way the run went. The body is hidden before the cap is lifted; the
        // other way round it could spring back to full height. Lifting the cap lets an open body
        // grow later with its content.
        connect(m_animation, &QPropertyAnimation::finished, this, [this] {
            if (!m_header->isChecked())
                m_body->setVisible(false);
            m_body->setMaximumHeight(QWIDGETSIZE_MAX);
        });
        connect(m_header, &QAbstractButton::toggled, this, [this](bool open) { setOpen(open); });
    }

private:
    void setOpen(bool open)
    {
        // A run still under way is halted first, so that the height read below is where the body
        // stands now.
        m_animation->stop();
        const int duration = MotionPolicy::animationMilliseconds(sectionAnimation);
        const int fullHeight = m_body->sizeHint().height();
        // The cap is lifted here too, because an interrupted run may have left the body with a
        // partial maximum height.
        if (duration == 0 || !isVisible()) {
            m_body->setMaximumHeight(QWIDGETSIZE_MAX);
            m_body->setVisible(open);
            return;
        }
        // Anchored at the top: the body grows or shrinks from its upper edge.
        const int from = m_body->isVisible() ? m_body->height() : 0;
        // The cap is set before the body is shown, otherwise it could appear at full height for a
        // moment. Opening from closed starts at 0; a body caught at 80 of 200 while closing grows
        // again from 80.
        m_body->setMaximumHeight(from);
        m_body->setVisible(true);
        m_animation->setDuration(duration);
        m_animation->setStartValue(from);
        // A closing run ends at 0 with the body still shown; the finished handler then hides it.
        m_animation->setEndValue(open ? fullHeight : 0);
        m_animation->start();
    }

    SectionHeader *m_header = nullptr;
    QWidget *m_body = nullptr;
    QPropertyAnimation *m_animation = nullptr;
};

// A switch drawn from the theme's switch colours: a rounded track with a round thumb at its end.
class SettingsSwitch : public QAbstractButton
{
public:
    explicit SettingsSwitch(QWidget *parent = nullptr)
        : QAbstractButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(52, 32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PelvarColorScheme &s = theme().colorScheme;
        const bool on = isChecked();
        QColor track = on ? s.primary : s.outlineVariant;
        QColor thumb = on ? s.onPrimary : viewerMutedColor();
        QColor outline = on ? Qt::transparent : s.outline;
        // The theme's switch colours replace the track and the thumb but not the outline, which
        // keeps the colour chosen above.
        if (const auto &themed = theme().switchTheme) {
            track = themed->trackColor(on);
            thumb = themed->thumbColor(on);
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by one pixel so that the outline is not cut off at the widget's edge. With the
        // fixed size of 52 by 32 this leaves a track of 50 by 30.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        painter.setPen(on ? Qt::NoPen : QPen(outline, 1));
        painter.setBrush(track);
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const double diameter = on ? 22 : 16;
        // The thumb is centred in the rounded end of the track: at x = 16 when off and x = 36 when
        // on. Its diameter of 16 or 22 leaves 7 or 4 pixels above and below it.
        const double cx = on ? box.right() - box.height() / 2 : box.left() + box.height() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(thumb);
        painter.drawEllipse(QPointF(cx, box.center().y()), diameter / 2, diameter / 2);
        // The focus ring follows the full widget rectangle, one pixel outside the track, so it can
        // be told apart from the outline.
        if (hasFocus()) {
            painter.setPen(QPen(withOpacity(s.primary, 0.5), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 0), height() / 2.0, height() / 2.0);
        }
    }
};

// A title with a line of explanation, and the switch (named `key`) at the end; a press anywhere on the
// row toggles the switch.
class SwitchRow : public QWidget
{
public:
    SwitchRow(const QString &key, const QString &title, const QString &line)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(textLabel(title, viewerTextStyle(theme().textTheme.bodyLarge), theme().colorScheme.onSurface));
        texts->addWidget(textLabel(line, viewerTextStyle(theme().textTheme.bodySmall), viewerMutedColor()));
        row->addLayout(texts, 1);
        m_switch = new SettingsSwitch(this);
        m_switch->setObjectName(key);
        // The visible texts are separate labels, so the switch needs its own name and description
        // to make sense to a screen reader.
        m_switch->setAccessibleName(title);
        m_switch->setAccessibleDescription(line);
        row->addWidget(m_switch, 0, Qt::AlignVCenter);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on the release, so a press can be abandoned by dragging off the row. A click on the
    // switch itself is consumed by the button and does not arrive here, which keeps it from
    // toggling twice. click() raises the same toggled signal as a direct press.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_switch->click();
    }

private:
    SettingsSwitch *m_switch = nullptr;
};

// A caption with its icon above a full-width drop-down named `key`.
QWidget *dropDownField(
    const QString &key, const QString &label, char32_t icon, const QList<std::pair<QString, int>> &items)
{
    // The field has no parent yet; the layout it is added to takes it over.
    auto *field = new QWidget;
    auto *column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *caption = new QHBoxLayout;
    caption->setSpacing(8);
    caption->addWidget(glyphLabel(icon, 18, viewerMutedColor()));
    caption->addWidget(textLabel(label, viewerTextStyle(theme().textTheme.bodySmall), viewerMutedColor()), 1);
    column->addLayout(caption);
    auto *combo = new QComboBox(field);
    combo->setObjectName(key);
    combo->setAccessibleName(label);
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The value travels as item data, so reading and selecting go by value, and the items can be
    // reordered or reworded without touching the rest of the dialog.
    for (const auto &[text, value] : items)
        combo->addItem(text, value);
    column->addWidget(combo);
    return field;
}

// Runs while the base class is being constructed, before the dialog's own members exist. It
// therefore sets no values and connects nothing; it just names the controls for showSettings and
// connectControls to find later.
ViewerModalDialogContent dialogContent(const QList<QWidget *> &accountEntries)
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("viewer-settings-body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(sectionSpacing);

    // Built from the same table that the settings reader checks against, so every period it
    // accepts has an entry here.
    QList<std::pair<QString, int>> intervals;
    for (int seconds : kViewerCloudRefreshSecondsChoices)
        intervals.append({ QStringLiteral("Vsakih %1 sekund").arg(seconds), seconds });

    column->addWidget(new SettingsSection(
        QStringLiteral("account"), accountGlyph, QStringLiteral("Zorvel Viewer"), std::nullopt, accountEntries));
    column->addWidget(new SettingsSection(QStringLiteral("cloud"), cloudSyncGlyph, QStringLiteral("Zorvel Cloud"),
        QStringLiteral("Osveževanje projektov in shranjevanje sprememb."),
        { new SwitchRow(QStringLiteral("viewer-settings-auto-publish"),
              QStringLiteral("Samodejno shrani spremembe v Cloud"),
              QStringLiteral("Po kratkem premoru shrani novo različico projekta.")),
            dropDownField(QStringLiteral("viewer-settings-refresh-interval"),
                QStringLiteral("Preverjanje sprememb iz drugih naprav"), syncGlyph, intervals) }));
    // The enum values are stored as int and cast back in connectControls. Both sides go through
    // the enumerators, so the order of the entries shown is free.
    column->addWidget(new SettingsSection(QStringLiteral("structure"), treeGlyph, QStringLiteral("Projektna struktura"),
        std::nullopt,
        { dropDownField(QStringLiteral("viewer-settings-capture-sort"),
              QStringLiteral("Privzeta razporeditev fotografij"), swapVertGlyph,
              { { QStringLiteral("Struktura projekta"), int(ViewerCaptureSort::packageOrder) },
                  { QStringLiteral("Čas zajema · najnovejše najprej"), int(ViewerCaptureSort::capturedNewestFirst) },
                  { QStringLiteral("Čas zajema · najstarejše najprej"),
                      int(ViewerCaptureSort::capturedOldestFirst) } }),
            new SwitchRow(QStringLiteral("viewer-settings-compact-tree"), QStringLiteral("Kompaktni levi panel"),
                QStringLiteral("Prikaže več prostorov in fotografij brez drsenja.")) }));
    column->addWidget(new SettingsSection(QStringLiteral("measurements"), rulerGlyph, QStringLiteral("Prikaz meritev"),
        std::nullopt,
        { new SwitchRow(QStringLiteral("viewer-settings-measurement-units"), QStringLiteral("Prikaži merske enote"),
            QStringLiteral("Ob izklopu so na fotografijah, predogledih in izvozih prikazane samo številke, npr. 367,5 "
                           "namesto 367,5 cm.")) }));
    // The first entry is not the preselected one: showSettings selects by value, and the default
    // format is JPG.
    column->addWidget(new SettingsSection(QStringLiteral("export"), shareGlyph, QStringLiteral("Izvoz slik"),
        QStringLiteral("Izbrani format se uporabi pri kliku na ikono za izvoz in pri izvozu trenutnega približanega "
                       "pogleda."),
        { dropDownField(QStringLiteral("viewer-settings-image-export-format"),
            QStringLiteral("Privzeti format fotografije"), imageGlyph,
            { { QStringLiteral("PNG · brez izgub"), int(ViewerImageExportFormat::png) },
                { QStringLiteral("JPG · manjša datoteka"), int(ViewerImageExportFormat::jpg) } }) }));

    QPushButton *reset = viewerDialogActionButton(QStringLiteral("Ponastavi"), "text", resetGlyph);
    reset->setObjectName(QStringLiteral("viewer-settings-reset"));
    QPushButton *cancel = viewerDialogActionButton(QStringLiteral("Prekliči"), "text", std::nullopt);
    cancel->setObjectName(QStringLiteral("viewer-settings-cancel"));
    QPushButton *save = viewerDialogActionButton(QStringLiteral("Shrani"), "filled", checkGlyph);
    save->setObjectName(QStringLiteral("viewer-settings-save"));

    return { .title = QStringLiteral("Nastavitve"),
        .subtitle = QStringLiteral("Prikaz in delovanje aplikacije na tem računalniku"),
        .icon = settingsGlyph,
        .body = body,
        .actions = { reset, cancel, save },
        .maxWidth = 620 };
}

} // namespace

// By the time the body runs, the base class has been given the content, so the controls can be
// looked up by name. The values are filled in before the signals are connected.
ViewerSettingsDialog::ViewerSettingsDialog(ViewerSettings settings, QWidget *parent, QList<QWidget *> accountEntries)
    : ViewerModalDialog(dialogContent(accountEntries), parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("viewer-settings-dialog"));
    showSettings();
    connectControls();
}

ViewerSettingsDialog::~ViewerSettingsDialog() = default;

// Replaces the working copy with one that differs in the given fields. Nothing outside the dialog
// sees the change until it is saved.
void ViewerSettingsDialog::change(const ViewerSettings::Changes &changes)
{
    m_settings = m_settings.copyWith(changes);
}

void ViewerSettingsDialog::connectControls()
{
    // The names must match those given in dialogContent exactly: findChild returns null for an
    // unknown name, and the results are used without a check.
    const auto button = [this](const char *key) { return findChild<QAbstractButton *>(QString::fromLatin1(key)); };
    const auto combo = [this](const char *key) { return findChild<QComboBox *>(QString::fromLatin1(key)); };

    // Listening to toggled rather than to mouse clicks covers the keyboard and the click() sent by
    // SwitchRow as well.
    connect(button("viewer-settings-auto-publish"), &QAbstractButton::toggled, this,
        [this](bool on) { change({ .autoPublishCloudEdits = on }); });
    connect(button("viewer-settings-compact-tree"), &QAbstractButton::toggled, this,
        [this](bool on) { change({ .compactProjectTree = on }); });
    connect(button("viewer-settings-measurement-units"), &QAbstractButton::toggled, this,
        [this](bool on) { change({ .showMeasurementUnits = on }); });

    // An index without a value (none chosen) is ignored.
    const auto chosen = [](QComboBox *box, int index) -> std::optional<int> {
        const QVariant value = box->itemData(index);
        if (index < 0 || !value.isValid())
            return std::nullopt;
        return value.toInt();
    };
    QComboBox *interval = combo("viewer-settings-refresh-interval");
    // activated is sent for a choice made by the user and not for setCurrentIndex, so filling in
    // the values does not count as an edit.
    connect(interval, &QComboBox::activated, this, [this, interval, chosen](int index) {
        if (const std::optional<int> seconds = chosen(interval, index))
            change({ .cloudRefreshSeconds = *seconds });
    });
    QComboBox *sort = combo("viewer-settings-capture-sort");
    connect(sort, &QComboBox::activated, this, [this, sort, chosen](int index) {
        if (const std::optional<int> value = chosen(sort, index))
            change({ .captureSort = ViewerCaptureSort(*value) });
    });
    QComboBox *format = combo("viewer-settings-image-export-format");
    connect(format, &QComboBox::activated, this, [this, format, chosen](int index) {
        if (const std::optional<int> value = chosen(format, index))
            change({ .imageExportFormat = ViewerImageExportFormat(*value) });
    });

    // Resets the working copy and what is shown, and leaves the dialog open. Cancelling afterwards
    // still discards the reset.
    connect(button("viewer-settings-reset"), &QAbstractButton::clicked, this, [this] {
        m_settings = ViewerSettings::defaults();
        showSettings();
    });
    connect(button("viewer-settings-cancel"), &QAbstractButton::clicked, this, [this] { reject(); });
    connect(button("viewer-settings-save"), &QAbstractButton::clicked, this, [this] {
        // Set before accept(), so the result is in place for whatever reacts to the dialog
        // closing.
        m_saved = m_settings;
        accept();
    });
}

void ViewerSettingsDialog::showSettings()
{
    const auto setChecked = [this](const char *key, bool on) {
        auto *button = findChild<QAbstractButton *>(QString::fromLatin1(key));
        // Without the blocker, toggled would feed the value just shown back through change().
        const QSignalBlocker blocker(button);
        button->setChecked(on);
        button->update();
    };
    const auto select = [this](const char *key, int value) {
        auto *box = findChild<QComboBox *>(QString::fromLatin1(key));
        const QSignalBlocker blocker(box);
        // findData gives -1 for a value without an entry, which clears the selection. A period of
        // 15 seconds set through copyWith, which checks nothing, would show an empty box and stay
        // in m_settings until the user picks another.
        box->setCurrentIndex(box->findData(value));
    };
    setChecked("viewer-settings-auto-publish", m_settings.autoPublishCloudEdits);
    setChecked("viewer-settings-compact-tree", m_settings.compactProjectTree);
    setChecked("viewer-settings-measurement-units", m_settings.showMeasurementUnits);
    select("viewer-settings-refresh-interval", m_settings.cloudRefreshSeconds);
    select("viewer-settings-capture-sort", int(m_settings.captureSort));
    select("viewer-settings-image-export-format", int(m_settings.imageExportFormat));
}
