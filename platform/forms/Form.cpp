// Forms, their loading from descriptions, menus, timers, dialog components,
// the application object and embedded resources.
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPointingDevice>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/forms/FormsInternal.h"

using namespace forms_internal;

// The one application object that forms and handlers consult. It is null before a TApplication is
// constructed, and the destructor clears it only when it still points at that object.
TApplication* Application = nullptr;

namespace {

// Calls an event handler with the given arguments only when one is bound; an empty handler is
// skipped without error.
template <class E, class... A>
void Fire(const E& event, A&&... args) {
    if (event) event(std::forward<A>(args)...);
}

// Stores the handler in target only when the variant holds exactly the type E; any other
// alternative throws EFormError naming the event. It always returns true, so the BindEvent chains
// can return its result directly.
template <class E>
bool Bind(E& target, const std::string& event, const THandler& handler) {
    const E* h = std::get_if<E>(&handler);
    if (!h) throw EFormError("the handler for " + event + " has the wrong parameters");
    target = *h;
    return true;
}

// Reports an exception when no application object handles it. EAbort shows nothing, Exception and
// std::exception show their message, and anything else shows a fixed text; the caller gives the
// box title.
void DefaultHandleException(std::exception_ptr error, const std::string& title) {
    try {
        std::rethrow_exception(error);
    } catch (const EAbort&) {
        // A silent abort: nothing to show.
    } catch (const Exception& e) {
        Desktop().MessageBox(e.Message(), title, MB_OK | MB_ICONERROR);
    } catch (const std::exception& e) {
        Desktop().MessageBox(e.what(), title, MB_OK | MB_ICONERROR);
    } catch (...) {
        Desktop().MessageBox("Unknown error", title, MB_OK | MB_ICONERROR);
    }
}

// The top-level Qt window of a form. It forwards close, resize, activation and leftover key events
// to the owning TForm, wrapping handler calls in InvokeHandler so a thrown exception is reported
// instead of escaping into Qt.
class TFormWindow : public QWidget {
public:
    explicit TFormWindow(TForm* form) : form_(form) {}
    TForm* form_;

protected:
    void closeEvent(QCloseEvent* e) override {
        // The form decides (OnClose); Qt never closes it on its own, nor
        // while the window thread is inside a run.
        e->ignore();
        if (!TBusyScope::Active()) InvokeHandler([this] { form_->Close(); });
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        // The base handler runs first so the widget already has its new size when the form lays
        // out its menu bar, client area and scroll bars and raises OnResize.
        form_->WindowResized();
    }
    void changeEvent(QEvent* e) override {
        QWidget::changeEvent(e);
        // Only the change that makes this window the active one fires OnActivate; losing
        // activation fires nothing.
        if (e->type() == QEvent::ActivationChange && isActiveWindow() && form_->OnActivate)
            InvokeHandler([this] { form_->OnActivate(form_); });
    }
    // Keys no control took reach the form; a handler that sets the key to
    // 0 has used it.
    void keyPressEvent(QKeyEvent* e) override {
        // VirtualKeyOf gives 0 for keys it has no code for; those skip OnKeyDown and go straight
        // to the base handler.
        uint16_t key = VirtualKeyOf(e->key(), e->modifiers());
        if (key != 0 && form_->OnKeyDown) {
            const TShiftState shift = ShiftOf(e->modifiers(), Qt::NoButton);
            InvokeHandler([&] { form_->OnKeyDown(form_, key, shift); });
            // The lambda captures key by reference, so a handler that zeroed it is seen here and
            // the event is accepted instead of being passed on.
            if (key == 0) return e->accept();
        }
        QWidget::keyPressEvent(e);
    }
};

// While a stay-on-top form shows, every dialog and message box that opens
// (the program's own, and those a standard dialog opens in turn) is given
// the same level: below the form it could not be reached. The level is set
// as the box appears, before the window system maps it.
class TModalLevel final : public QObject {
protected:
    // Only Show events are examined, and the filter always returns false, so Qt still delivers
    // every event as usual.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Show) return false;
        auto* dialog = qobject_cast<QDialog*>(object);
        // Only a QDialog that is a top-level window has a handle to change; a dialog embedded in
        // another widget is left alone.
        QWindow* handle = dialog != nullptr && dialog->isWindow() ? dialog->windowHandle() : nullptr;
        // A handle that already stays on top is skipped, so setFlags runs at most once per
        // showing.
        if (handle != nullptr && !(handle->flags() & Qt::WindowStaysOnTopHint) && StayOnTopFormShowing())
            handle->setFlags(handle->flags() | Qt::WindowStaysOnTopHint);
        return false;
    }

private:
    // Scans the application's forms and returns true as soon as one has style fsStayOnTop and is
    // visible; with no application object it returns false.
    static bool StayOnTopFormShowing() {
        for (int i = 0; Application != nullptr && i < Application->FormCount(); ++i)
            if (Application->Forms(i)->FormStyle() == fsStayOnTop && Application->Forms(i)->Visible()) return true;
        return false;
    }
};

// The client area of a form, placed below the menu bar and beside the scroll bars; it turns wheel
// motion into scroll-bar positions.
class TFormClient : public TPlainWidget {
public:
    TFormClient(TForm* form, QWidget* parent) : TPlainWidget(form), form_(form) { setParent(parent); }

protected:
    void wheelEvent(QWheelEvent* e) override {
        // Shift with the wheel scrolls horizontally; otherwise the vertical bar moves.
        TControlScrollBar& bar = (e->modifiers() & Qt::ShiftModifier) ? form_->HorzScrollBar() : form_->VertScrollBar();
        // Each 40 units of vertical delta make one step: a delta of 120 gives 3 steps, and
        // anything under 40 in size gives 0 and scrolls nothing. A positive delta lowers the
        // position by steps times the bar's increment.
        const int steps = e->angleDelta().y() / 40;
        if (steps != 0 && bar.IsScrollBarVisible()) bar.SetPosition(bar.Position() - steps * bar.Increment());
        // The event is accepted even when nothing scrolled, so it does not travel on to the
        // window.
        e->accept();
    }

private:
    TForm* form_;
};

using TFactory = std::function<std::unique_ptr<TComponent>()>;

// Maps each class name a form description may use to a function that makes a new instance;
// LoadFromDescription rejects any class not listed here. The map is built once, on first call.
const std::map<std::string, TFactory>& Factories() {
    static const std::map<std::string, TFactory> kFactories = {
        {"TPanel", [] { return std::make_unique<TPanel>(); }},
        {"TGroupBox", [] { return std::make_unique<TGroupBox>(); }},
        {"TToolBar", [] { return std::make_unique<TToolBar>(); }},
        {"TControlBar", [] { return std::make_unique<TControlBar>(); }},
        {"TLabel", [] { return std::make_unique<TLabel>(); }},
        {"TEdit", [] { return std::make_unique<TEdit>(); }},
        {"TMemo", [] { return std::make_unique<TMemo>(); }},
        {"TButton", [] { return std::make_unique<TButton>(); }},
        {"TSpeedButton", [] { return std::make_unique<TSpeedButton>(); }},
        {"TTrackBar", [] { return std::make_unique<TTrackBar>(); }},
        {"TProgressBar", [] { return std::make_unique<TProgressBar>(); }},
        {"TRadioButton", [] { return std::make_unique<TRadioButton>(); }},
        {"TCheckBox", [] { return std::make_unique<TCheckBox>(); }},
        {"TImage", [] { return std::make_unique<TImage>(); }},
        {"TListView", [] { return std::make_unique<TListView>(); }},
        {"TStatusBar", [] { return std::make_unique<TStatusBar>(); }},
        {"TSplitter", [] { return std::make_unique<TSplitter>(); }},
        {"TMainMenu", [] { return std::make_unique<TMainMenu>(); }},
        {"TMenuItem", [] { return std::make_unique<TMenuItem>(); }},
        {"TTimer", [] { return std::make_unique<TTimer>(); }},
        {"TOpenDialog", [] { return std::make_unique<TOpenDialog>(); }},
        {"TOpenPictureDialog", [] { return std::make_unique<TOpenPictureDialog>(); }},
        {"TSaveDialog", [] { return std::make_unique<TSaveDialog>(); }},
        {"TSavePictureDialog", [] { return std::make_unique<TSavePictureDialog>(); }},
        {"TPrintDialog", [] { return std::make_unique<TPrintDialog>(); }},
    };
    return kFactories;
}

std::string Where(const std::string& file, int line) { return file + "(" + std::to_string(line) + "): "; }

}  // namespace

// Runs a callback and reports any exception it throws instead of letting it escape. The report
// goes to the application's HandleException when an application exists, or else to a plain error
// box titled Error.
void InvokeHandler(const std::function<void()>& call) {
    try {
        call();
    } catch (...) {
        if (Application) Application->HandleException(std::current_exception());
        else DefaultHandleException(std::current_exception(), "Error");
    }
}

// ------------------------------------------------------------ menus

TMenuItem::TMenuItem() = default;
TMenuItem::~TMenuItem() = default;  // the actions belong to the menu bar

// Keeps the caption so a later Build uses it, and updates whichever Qt object already exists: the
// action of a leaf item or the submenu of an item with children.
void TMenuItem::SetCaption(const std::string& caption) {
    caption_ = caption;
    if (action_) action_->setText(Q(caption));
    if (menu_) menu_->setTitle(Q(caption));
}

void TMenuItem::SetEnabled(bool value) {
    enabled_ = value;
    if (action_) action_->setEnabled(value);
    if (menu_) menu_->setEnabled(value);
}

void TMenuItem::SetVisible(bool value) {
    visible_ = value;
    if (action_) action_->setVisible(value);
    if (menu_) menu_->menuAction()->setVisible(value);
}

void TMenuItem::SetChecked(bool value) {
    checked_ = value;
    if (action_) {
        // A false value never makes a checkable action uncheckable again; it only clears the check
        // mark.
        action_->setCheckable(value || action_->isCheckable());
        action_->setChecked(value);
    }
}

// Only records the child and its parent link; the Qt objects are made later, when Build runs on
// the containing menu.
void TMenuItem::Add(TMenuItem* item) {
    item->parentItem_ = this;
    items_.push_back(item);
}

void TMenuItem::Click() { InvokeHandler([this] { Fire(OnClick, this); }); }

// Makes the Qt object for this item under a menu bar or a menu; any other parent makes it do
// nothing. An item with children becomes a submenu holding its children, a caption of a single
// hyphen becomes a separator, and anything else becomes an action whose trigger calls Click.
void TMenuItem::Build(QWidget* parent) {
    auto* bar = dynamic_cast<QMenuBar*>(parent);
    auto* menu = dynamic_cast<QMenu*>(parent);
    if (!bar && !menu) return;
    // Children decide the kind: a submenu item gets no action, so no triggered signal is connected
    // for it.
    if (!items_.empty()) {
        menu_ = bar ? bar->addMenu(Q(caption_)) : menu->addMenu(Q(caption_));
        menu_->setEnabled(enabled_);
        menu_->menuAction()->setVisible(visible_);
        for (TMenuItem* child : items_) child->Build(menu_);
        return;
    }
    if (caption_ == "-") {
        action_ = bar ? bar->addSeparator() : menu->addSeparator();
        return;
    }
    action_ = bar ? bar->addAction(Q(caption_)) : menu->addAction(Q(caption_));
    action_->setEnabled(enabled_);
    action_->setVisible(visible_);
    if (checked_) {
        action_->setCheckable(true);
        action_->setChecked(true);
    }
    // The connection's context object is the action itself, so the connection ends when that
    // action is destroyed.
    QObject::connect(action_, &QAction::triggered, action_, [this] { InvokeHandler([this] { Click(); }); });
}

// Returns true for every property it takes or knowingly ignores; the listed ignored names are
// accepted with their value unused. Anything else goes to TComponent, whose false makes the loader
// report an unknown property.
bool TMenuItem::SetProperty(const std::string& name, const TFormValue& v) {
    if (name == "Caption") SetCaption(v.AsString());
    else if (name == "Enabled") SetEnabled(v.AsBool());
    else if (name == "Visible") SetVisible(v.AsBool());
    else if (name == "Checked") SetChecked(v.AsBool());
    else if (name == "ShortCut" || name == "GroupIndex" || name == "RadioItem" || name == "ImageIndex" || name == "Hint")
        (void)v;
    else return TComponent::SetProperty(name, v);
    return true;
}

bool TMenuItem::BindEvent(const std::string& event, const THandler& h) {
    if (event == "OnClick") return Bind(OnClick, event, h);
    return TComponent::BindEvent(event, h);
}

TMainMenu::TMainMenu() = default;

// A top-level item has no parent item; clearing the pointer marks it as a root of the bar.
void TMainMenu::Add(TMenuItem* item) {
    item->parentItem_ = nullptr;
    items_.push_back(item);
}

// Walks the tree one caption per level, comparing captions after StripAccelerators on both sides;
// {"File", "Open"} finds Open under File. Returns the item matched by the last caption, or null
// when any level has no match or the list is empty.
TMenuItem* TMainMenu::Find(const std::vector<std::string>& captions) const {
    auto clean = [](const std::string& s) { return S(StripAccelerators(s)); };
    const std::vector<TMenuItem*>* level = &items_;
    TMenuItem* found = nullptr;
    for (const std::string& want : captions) {
        found = nullptr;
        for (TMenuItem* item : *level)
            if (clean(item->Caption()) == clean(want)) {
                found = item;
                break;
            }
        if (!found) return nullptr;
        level = &found->items_;
    }
    return found;
}

// Rebuilds the Qt menus from scratch; clearing first keeps a second call from adding the items
// twice.
void TMainMenu::BuildInto(QMenuBar* bar) {
    bar->clear();
    for (TMenuItem* item : items_) item->Build(bar);
}

// ------------------------------------------------------------ timer

TTimer::TTimer() : timer_(new QTimer) {
    // enabled_ is checked here and again in Tick, so a timeout that arrives after the timer was
    // disabled does nothing.
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
        if (enabled_) InvokeHandler([this] { Tick(); });
    });
}

// The QTimer is created without a Qt parent, so the component deletes it itself.
TTimer::~TTimer() { delete timer_; }

void TTimer::SetInterval(unsigned ms) {
    interval_ = ms;
    Restart();
}

void TTimer::SetEnabled(bool value) {
    enabled_ = value;
    Restart();
}

// Nothing starts during loading; Loaded calls this again once properties and events are set. The
// timer runs only when it is enabled, the interval is positive and OnTimer is bound, and otherwise
// it stops. Intervals above INT32_MAX are capped to fit QTimer's int.
void TTimer::Restart() {
    if (Loading()) return;
    if (enabled_ && interval_ > 0 && OnTimer) timer_->start(static_cast<int>(std::min<unsigned>(interval_, INT32_MAX)));
    else timer_->stop();
}

// A disabled timer does not tick.
void TTimer::Tick() {
    if (enabled_) InvokeHandler([this] { Fire(OnTimer, this); });
}
void TTimer::Loaded() { Restart(); }

bool TTimer::SetProperty(const std::string& name, const TFormValue& v) {
    if (name == "Interval") {
        // Negative values are reported through Fail; an interval of zero is accepted and keeps the
        // timer stopped.
        const int ms = v.AsInt();
        if (ms < 0) v.Fail("interval must not be negative");
        SetInterval(static_cast<unsigned>(ms));
    } else if (name == "Enabled") SetEnabled(v.AsBool());
    else return TComponent::SetProperty(name, v);
    return true;
}

bool TTimer::BindEvent(const std::string& event, const THandler& h) {
    // Binding OnTimer can start the timer, because Restart needs a handler, so the Bind result is
    // not returned directly and Restart runs after it.
    if (event == "OnTimer") {
        Bind(OnTimer, event, h);
        Restart();
        return true;
    }
    return TComponent::BindEvent(event, h);
}

// ------------------------------------------------------------ dialog components

bool TOpenDialog::Execute() {
    // With an empty file name and an initial directory, the dialog starts in that directory as
    // "dir/". FileName changes only when the dialog returns true.
    std::string name = FileName;
    if (name.empty() && !InitialDir.empty()) name = InitialDir + "/";
    if (!Desktop().OpenPictureDialog(Filter, name)) return false;
    FileName = name;
    return true;
}

bool TOpenDialog::SetProperty(const std::string& name, const TFormValue& v) {
    if (name == "FileName") FileName = v.AsString();
    else if (name == "Filter") Filter = v.AsString();
    else if (name == "FilterIndex") FilterIndex = v.AsInt();
    else if (name == "InitialDir") InitialDir = v.AsString();
    else if (name == "DefaultExt") DefaultExt = v.AsString();
    else if (name == "Title") Title = v.AsString();
    else if (name == "Options" || name == "Left" || name == "Top") (void)v;
    else return TComponent::SetProperty(name, v);
    return true;
}

// The filter comes from TPicture::GraphicFilter for the TGraphic base class.
TOpenPictureDialog::TOpenPictureDialog() { Filter = TPicture::GraphicFilter(TGraphic::StaticClass()); }

bool TSaveDialog::Execute() {
    std::string name = FileName;
    if (name.empty() && !InitialDir.empty()) name = InitialDir + "/";
    // The filter index goes in and comes back with the name; both are left unchanged when the
    // dialog returns false.
    int index = FilterIndex;
    if (!Desktop().SavePictureDialog(Filter, name, index)) return false;
    FileName = name;
    FilterIndex = index;
    return true;
}

TSavePictureDialog::TSavePictureDialog() { Filter = TPicture::GraphicFilter(TGraphic::StaticClass()); }

bool TPrintDialog::Execute() { return Desktop().PrintDialog(Printer()); }

bool TPrintDialog::SetProperty(const std::string& name, const TFormValue& v) {
    if (name == "Copies") Copies = v.AsInt();
    else if (name == "Options" || name == "MinPage" || name == "MaxPage" || name == "PrintRange") (void)v;
    else return TComponent::SetProperty(name, v);
    return true;
}

// ------------------------------------------------------------ scroll bars

int TControlScrollBar::MaxPosition() const {
    // Returns 0 when the bar has no form or is not showing. Otherwise it is the range (the
    // explicit Range, or the form's measured extent when Range is 0) minus the client length: a
    // range of 800 over a client 500 wide gives 300.
    if (!form_ || !showing_) return 0;
    const int visible = horizontal_ ? form_->ClientWidth() : form_->ClientHeight();
    int range = range_;
    if (range <= 0) range = horizontal_ ? form_->hscrollExtent_ : form_->vscrollExtent_;
    return std::max(0, range - visible);
}

void TControlScrollBar::SetPosition(int value) {
    // While loading, or without a form, the position is only stored (at least 0) and nothing
    // scrolls.
    if (!form_ || form_->loading_) {
        position_ = std::max(0, value);
        return;
    }
    value = std::clamp(value, 0, MaxPosition());
    if (value == position_) return;
    // Controls move opposite to the position: going from 0 to 30 gives a delta of -30, so each
    // unaligned control moves 30 pixels up or left.
    const int delta = position_ - value;
    position_ = value;
    if (horizontal_) form_->ScrollBy(delta, 0);
    else form_->ScrollBy(0, delta);
}

// A range of 0 means the bar follows the controls' extent; any change lays the window out again,
// since bars may appear or vanish.
void TControlScrollBar::SetRange(int value) {
    range_ = std::max(0, value);
    if (form_) form_->LayoutWindow();
}

void TControlScrollBar::SetTracking(bool value) {
    tracking_ = value;
    if (bar_) bar_->setTracking(value);
}

void TControlScrollBar::SetVisible(bool value) {
    visible_ = value;
    if (form_) form_->LayoutWindow();
}

// Tells whether the bar is on screen after the last layout, not whether its Visible setting allows
// it.
bool TControlScrollBar::IsScrollBarVisible() const { return showing_; }

// The increment is at least 1, so a wheel step with a showing bar always asks for a new position.
void TControlScrollBar::SetIncrement(int value) {
    increment_ = std::max(1, value);
    if (bar_) bar_->setSingleStep(increment_);
}

// ------------------------------------------------------------ TForm

TForm::TForm() {
    // The form's widget is a TFormWindow holding the menu bar at the top, the client area below it
    // and two scroll bars; LayoutWindow places all of them.
    auto* window = new TFormWindow(this);
    Attach(window);
    client_ = new TFormClient(this, window);
    menuBar_ = new QMenuBar(window);
    // A non-native menu bar stays inside the window, so its height kMenuHeight is part of the
    // layout arithmetic.
    menuBar_->setNativeMenuBar(false);
    menuBar_->hide();
    for (TControlScrollBar* bar : {&hscroll_, &vscroll_}) {
        bar->form_ = this;
        bar->horizontal_ = bar == &hscroll_;
        bar->bar_ = new QScrollBar(bar->horizontal_ ? Qt::Horizontal : Qt::Vertical, window);
        bar->bar_->hide();
        // Tracking starts off, so dragging the thumb scrolls only on release unless the Tracking
        // property is set.
        bar->bar_->setTracking(false);
        bar->bar_->setSingleStep(bar->increment_);
        // The Qt bar drives the form's scroll bar through SetPosition; LayoutWindow blocks the Qt
        // bar's signals while it sets range and value, so the two do not feed back into each
        // other.
        QObject::connect(bar->bar_, &QScrollBar::valueChanged, bar->bar_, [bar](int v) { bar->SetPosition(v); });
    }
    parentColor_ = false;
    parentFont_ = false;
    // Forms start hidden; Show, or a Visible property applied after OnCreate, makes them appear.
    visible_ = false;
    font_.SetHeight(-11);
    ApplyColors();
    // Gives the window a starting size so the first layout works on real numbers; loading a
    // description then sets the client size.
    window->resize(300, 200);
    LayoutWindow();
}

TForm::~TForm() {
    // OnDestroy runs first, while every component still exists.
    if (OnDestroy) InvokeHandler([this] { OnDestroy(this); });
    // The window takes every control's widget with it; the components only
    // hold pointers to them and are destroyed after, newest first.
    QPointer<QWidget> window(widget_);
    // If the window was already deleted elsewhere, QPointer yields null and the delete does
    // nothing.
    delete window.data();
    while (!components_.empty()) components_.pop_back();
}

void TForm::ApplyColors() {
    TControl::ApplyColors();
    // The menu bar keeps the platform's menu colour, whatever the form's.
    if (menuBar_) {
        QPalette mp = menuBar_->palette();
        mp.setColor(QPalette::Window, ToQColor(clMenu));
        mp.setColor(QPalette::Button, ToQColor(clMenu));
        mp.setColor(QPalette::WindowText, ToQColor(clMenuText));
        mp.setColor(QPalette::ButtonText, ToQColor(clMenuText));
        menuBar_->setPalette(mp);
        menuBar_->setAutoFillBackground(true);
    }
    // The client widget paints its own background, so both its fill colour and its palette take
    // the form's colour.
    if (auto* c = static_cast<TPlainWidget*>(client_)) {
        c->fill = true;
        c->color = ToQColor(color_);
        QPalette pal = c->palette();
        pal.setColor(QPalette::Window, ToQColor(color_));
        c->setPalette(pal);
        c->update();
    }
}

void TForm::ApplyFont() { widget_->setFont(ToQFont(font_)); }

// Registers a handler under the name that a description's event refers to; a later call with the
// same name replaces it. Events are bound by name during loading, so handlers must be registered
// before it.
void TForm::AddHandler(const std::string& name, THandler handler) { handlers_[name] = std::move(handler); }

// Always throws, with one message when the name is absent and another naming the actual class when
// the component has the wrong type.
void TForm::MissingComponent(const std::string& name, TComponent* found) const {
    if (!found) throw EFormError("Form " + Name() + " has no component " + name);
    throw EFormError("Component " + name + " of form " + Name() + " is a " + found->ClassName());
}

TComponent* TForm::FindComponent(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

// Takes ownership and sets the form as owner. A duplicate name throws before the component is
// stored, so it is destroyed with the unique_ptr; unnamed components are not indexed and
// FindComponent cannot find them.
TComponent* TForm::InsertComponent(std::unique_ptr<TComponent> component) {
    TComponent* c = component.get();
    c->owner_ = this;
    if (!c->Name().empty()) {
        if (byName_.count(c->Name())) throw EFormError("A component named " + c->Name() + " already exists");
        byName_[c->Name()] = c;
    }
    components_.push_back(std::move(component));
    return c;
}

void TForm::LoadFromResource(const std::string& name) {
    // Appends .form unless the name already ends with it: Main becomes Main.form and Main.form
    // stays. A name that is exactly .form is only 5 long and gets the suffix again.
    const std::string file = name.size() > 5 && name.compare(name.size() - 5, 5, ".form") == 0 ? name : name + ".form";
    const std::vector<uint8_t> bytes = LoadResource(file);
    LoadFromText(std::string(bytes.begin(), bytes.end()), file);
}

void TForm::LoadFromText(const std::string& text, const std::string& fileName) {
    LoadFromDescription(ParseFormDescription(text, fileName));
}

namespace {
// An event property seen during loading, kept with its file and line so that a missing handler is
// reported where it was named.
struct TPendingEvent {
    TComponent* component;
    std::string event, handler, file;
    int line;
};
}  // namespace

// Applies one object's properties; events wait until everything exists.
static void ApplyProperties(TComponent* c, const TFormObject& obj, std::vector<TPendingEvent>& events) {
    for (const TFormProperty& p : obj.Properties) {
        // A name that starts with On, is longer than 2 and has no dot is an event; its value is
        // read as an identifier naming a registered handler. Dotted names such as
        // HorzScrollBar.Range stay properties.
        if (p.Name.size() > 2 && p.Name.compare(0, 2, "On") == 0 && p.Name.find('.') == std::string::npos) {
            events.push_back({c, p.Name, p.Value.AsIdent(), obj.FileName, p.Line});
            continue;
        }
        bool known = false;
        try {
            known = c->SetProperty(p.Name, p.Value);
        } catch (const EFormError& e) {
            const std::string& m = e.Message();
            // Messages of the value parsers already name the place.
            if (m.rfind(obj.FileName + "(", 0) == 0) throw;
            throw EFormError(Where(obj.FileName, p.Line) + m);
        } catch (const Exception& e) {
            // Other library errors get the place and the property name put in front; exceptions of
            // other types pass through unchanged.
            throw EFormError(Where(obj.FileName, p.Line) + p.Name + ": " + e.Message());
        }
        // A false return means no class in the SetProperty chain took the name.
        if (!known) throw EFormError(Where(obj.FileName, p.Line) + "unknown property " + p.Name + " of " + obj.ClassName);
    }
}

// Loads in phases: the form's own properties, then the child objects created depth-first, then the
// Menu property, then all events. Only after that do components get Loaded, the client size and
// alignment settle, and the form's own Loaded run. An error in the early phases clears loading_
// and rethrows, and the components made so far stay in the form.
void TForm::LoadFromDescription(const TFormObject& root) {
    loading_ = true;
    fileName_ = root.FileName;
    SetName(root.Name);
    std::vector<TPendingEvent> events;
    try {
        ApplyProperties(this, root, events);
        // Creates one object, registers it by name, attaches it to its container or menu, applies
        // its properties, then recurses into its children. Controls go into the nearest enclosing
        // TWinControl, and the object itself is the parent component passed to its children.
        std::function<void(const TFormObject&, TWinControl*, TComponent*)> create =
            [&](const TFormObject& obj, TWinControl* parentControl, TComponent* parentComponent) {
                auto f = Factories().find(obj.ClassName);
                if (f == Factories().end())
                    throw EFormError(Where(obj.FileName, obj.Line) + "unknown class " + obj.ClassName);
                // A name that clashes with another component or with the form is an error. An
                // empty name is also entered in byName_, so a second unnamed object counts as a
                // duplicate.
                if (byName_.count(obj.Name) || obj.Name == Name())
                    throw EFormError(Where(obj.FileName, obj.Line) + "duplicate name " + obj.Name);
                std::unique_ptr<TComponent> owned = f->second();
                TComponent* c = owned.get();
                c->SetName(obj.Name);
                c->owner_ = this;
                // The form owns the component before anything can throw, so a later error still
                // leaves it to be destroyed with the form.
                components_.push_back(std::move(owned));
                byName_[obj.Name] = c;
                // Controls need a container, and menu items need a main menu or another menu item
                // as parent; other components such as timers and dialogs attach to nothing.
                if (auto* control = dynamic_cast<TControl*>(c)) {
                    if (!parentControl)
                        throw EFormError(Where(obj.FileName, obj.Line) + obj.Name + " has no container to sit in");
                    control->SetParent(parentControl);
                } else if (auto* item = dynamic_cast<TMenuItem*>(c)) {
                    if (auto* m = dynamic_cast<TMainMenu*>(parentComponent)) m->Add(item);
                    else if (auto* pi = dynamic_cast<TMenuItem*>(parentComponent)) pi->Add(item);
                    else throw EFormError(Where(obj.FileName, obj.Line) + "menu item " + obj.Name + " outside a menu");
                }
                ApplyProperties(c, obj, events);
                auto* container = dynamic_cast<TWinControl*>(c);
                for (const TFormObject& child : obj.Children) {
                    // Classifies the child by its class name alone: any known class other than
                    // menus, timers and classes whose name contains Dialog counts as a control.
                    // Under a non-control component, a child is handed the enclosing container
                    // instead.
                    const bool childIsControl = Factories().count(child.ClassName) &&
                                                child.ClassName != "TMainMenu" && child.ClassName != "TMenuItem" &&
                                                child.ClassName != "TTimer" && child.ClassName.find("Dialog") == std::string::npos;
                    if (childIsControl && !container && dynamic_cast<TControl*>(c))
                        throw EFormError(Where(child.FileName, child.Line) + obj.Name + " cannot hold controls");
                    create(child, container ? container : parentControl, c);
                }
            };
        for (const TFormObject& child : root.Children) create(child, this, this);

        // Menu is resolved only here because the menu component may come after the property that
        // names it.
        if (!pendingMenu_.empty()) {
            auto* menu = dynamic_cast<TMainMenu*>(FindComponent(pendingMenu_));
            if (!menu) throw EFormError(Where(fileName_, pendingMenuLine_) + "no main menu named " + pendingMenu_);
            SetMenu(menu);
        }
        // Events bind after every component exists, and each handler is looked up by name among
        // those registered with AddHandler.
        for (const TPendingEvent& e : events) {
            auto h = handlers_.find(e.handler);
            if (h == handlers_.end())
                throw EFormError(Where(e.file, e.line) + "handler " + e.handler + " for " + e.component->Name() + "." +
                                 e.event + " is not registered");
            bool bound = false;
            try {
                bound = e.component->BindEvent(e.event, h->second);
            } catch (const EFormError& err) {
                throw EFormError(Where(e.file, e.line) + e.handler + ": " + err.Message());
            }
            if (!bound)
                throw EFormError(Where(e.file, e.line) + e.component->ClassName() + " has no event " + e.event);
        }
    } catch (...) {
        loading_ = false;
        throw;
    }
    // Still loading while the window takes its final geometry: OnResize
    // must not reach the form class before its Loaded has run.
    for (auto& c : components_) c->Loaded();
    ApplyWindowFlags();
    // Client sizes recorded during loading are applied again now that the window flags and the
    // menu are final, since both change the outer size.
    if (clientW_ > 0) SetClientWidth(clientW_);
    if (clientH_ > 0) SetClientHeight(clientH_);
    // Aligns every container depth-first, outermost first, so inner containers align within their
    // final bounds.
    std::function<void(TWinControl*)> realign = [&](TWinControl* w) {
        w->AlignControls();
        for (int i = 0; i < w->ControlCount(); ++i)
            if (auto* inner = dynamic_cast<TWinControl*>(w->Controls(i))) realign(inner);
    };
    realign(this);
    LayoutWindow();
    // Recording the size here means the first real resize is compared with the loaded size, and
    // loading itself fires no OnResize.
    lastWidth_ = Width();
    lastHeight_ = Height();
    loading_ = false;
    Loaded();
}

// Runs after a successful load: OnCreate first, then a pending Visible=True shows the form, each
// through InvokeHandler. The flag is cleared before Show, so a second call does not show the form
// again.
void TForm::DoCreate() {
    if (OnCreate) InvokeHandler([this] { OnCreate(this); });
    if (showAfterCreate_) {
        showAfterCreate_ = false;
        InvokeHandler([this] { Show(); });
    }
}

// Enumerations map by position, so bsDialog is index 3 and becomes the TFormBorderStyle of value
// 3; each list's order must match its enum.
bool TForm::SetProperty(const std::string& name, const TFormValue& v) {
    if (name == "ClientWidth") SetClientWidth(v.AsInt());
    else if (name == "ClientHeight") SetClientHeight(v.AsInt());
    else if (name == "Caption") SetCaption(v.AsString());
    else if (name == "BorderStyle")
        SetBorderStyle(static_cast<TFormBorderStyle>(
            EnumValue(v, {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"})));
    else if (name == "BorderIcons")
        SetBorderIcons(SetValue(v, {{"biSystemMenu", biSystemMenu}, {"biMinimize", biMinimize},
                                    {"biMaximize", biMaximize}, {"biHelp", biHelp}}));
    else if (name == "FormStyle") SetFormStyle(static_cast<TFormStyle>(EnumValue(v, {"fsNormal", "fsMDIChild", "fsMDIForm", "fsStayOnTop"})));
    else if (name == "Position")
        SetPosition(static_cast<TPosition>(EnumValue(v, {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly",
                                                         "poScreenCenter", "poDesktopCenter", "poMainFormCenter",
                                                         "poOwnerFormCenter"})));
    else if (name == "Menu") {
        // Only the name and line are kept here, because the menu component may not exist yet.
        pendingMenu_ = v.AsIdent();
        pendingMenuLine_ = v.Line;
    } else if (name == "AutoScroll") SetAutoScroll(v.AsBool());
    else if (name == "Visible") {
        // During loading, Visible only records that the form should show once OnCreate has run.
        if (loading_) showAfterCreate_ = v.AsBool();
        else SetVisible(v.AsBool());
    } else if (name.rfind("HorzScrollBar.", 0) == 0 || name.rfind("VertScrollBar.", 0) == 0) {
        // Both prefixes are 14 characters long, so substr(14) leaves the sub-property:
        // HorzScrollBar.Range gives Range. An unknown sub-property returns false instead of
        // falling through to TWinControl.
        TControlScrollBar& bar = name[0] == 'H' ? hscroll_ : vscroll_;
        const std::string sub = name.substr(14);
        if (sub == "Range") bar.SetRange(v.AsInt());
        else if (sub == "Position") bar.SetPosition(v.AsInt());
        else if (sub == "Tracking") bar.SetTracking(v.AsBool());
        else if (sub == "Visible") bar.SetVisible(v.AsBool());
        else if (sub == "Increment") bar.SetIncrement(v.AsInt());
        else if (sub == "Smooth" || sub == "Style" || sub == "ButtonSize" || sub == "Size" || sub == "Margin") (void)v;
        else return false;
    } else if (name == "OldCreateOrder" || name == "PixelsPerInch" || name == "TextHeight" || name == "KeyPreview" ||
               name == "Scaled" || name == "WindowState" || name == "Icon" || name == "ShowHint")
        (void)v;
    else return TWinControl::SetProperty(name, v);
    return true;
}

bool TForm::BindEvent(const std::string& event, const THandler& h) {
    if (event == "OnCreate") return Bind(OnCreate, event, h);
    if (event == "OnShow") return Bind(OnShow, event, h);
    if (event == "OnHide") return Bind(OnHide, event, h);
    if (event == "OnDestroy") return Bind(OnDestroy, event, h);
    if (event == "OnActivate") return Bind(OnActivate, event, h);
    if (event == "OnClose") return Bind(OnClose, event, h);
    if (event == "OnKeyDown") return Bind(OnKeyDown, event, h);
    return TWinControl::BindEvent(event, h);
}

// --- window state

void TForm::SetVisible(bool value) {
    // Showing an already visible form only raises it, and hiding a hidden one does nothing.
    if (value == visible_) {
        if (value) BringToFront();
        return;
    }
    visible_ = value;
    if (!value) {
        widget_->hide();
        Fire(OnHide, this);
        return;
    }
    // Placement by Position happens only on the first showing; later shows keep the window where
    // it is. Centring uses the whole screen size: a form 400 wide on a screen 1920 wide goes to x
    // 760.
    if (!shownOnce_) {
        shownOnce_ = true;
        const int sw = Screen()->Width(), sh = Screen()->Height();
        TForm* main = Application ? Application->MainForm() : nullptr;
        if (position_ == poScreenCenter || position_ == poDesktopCenter)
            widget_->move((sw - Width()) / 2, (sh - Height()) / 2);
        else if ((position_ == poMainFormCenter || position_ == poOwnerFormCenter) && main && main != this)
            widget_->move(main->Left() + (main->Width() - Width()) / 2, main->Top() + (main->Height() - Height()) / 2);
    }
    // The platform runs OnShow before the window appears.
    Fire(OnShow, this);
    if (!visible_) return;  // OnShow hid it again
    // KeepOnScreen runs before the show, so the window appears at its final place.
    KeepOnScreen();
    widget_->show();
    LayoutWindow();
    BringToFront();
}

// Clamps a rectangle's top-left corner into an area: first at most high minus size, then at least
// low, in 64-bit arithmetic so extreme coordinates cannot overflow. On an area from 0 to 1920, a
// form 500 wide at x 1800 moves to 1420, and one 2500 wide gets min(1800, -580) = -580, then 0.
TPoint PlaceOnArea(const TRect& bounds, const TRect& area) {
    // Right and bottom first: a form larger than the area keeps its top-left
    // corner, and with it the caption, on the area.
    const auto place = [](int64_t at, int64_t size, int64_t low, int64_t high) {
        return static_cast<int32_t>(std::max(low, std::min(at, high - size)));
    };
    return {place(bounds.Left, bounds.Width(), area.Left, area.Right),
            place(bounds.Top, bounds.Height(), area.Top, area.Bottom)};
}

void TForm::KeepOnScreen() {
    // The screen under the window's centre keeps it, so that a window moved
    // to another screen stays there; one on no screen goes to the primary.
    const TRect area = Desktop().WorkAreaAt({Left() + Width() / 2, Top() + Height() / 2});
    // A form the person may resize is made small enough for the area; a
    // fixed one keeps its size.
    const bool sizeable = borderStyle_ == bsSizeable || borderStyle_ == bsSizeToolWin;
    // The area size is kept at least 1, so an empty work area still leaves a one-pixel form
    // instead of none.
    const int width = sizeable ? std::min(Width(), std::max(area.Width(), 1)) : Width();
    const int height = sizeable ? std::min(Height(), std::max(area.Height(), 1)) : Height();
    const TPoint p = PlaceOnArea(Bounds(Left(), Top(), width, height), area);
    if (p.X != Left() || p.Y != Top()) widget_->move(p.X, p.Y);
    // ResizeWindow takes the inner widget size, so the frame and caption that Width and Height add
    // are subtracted again.
    if (width != Width() || height != Height())
        ResizeWindow(width - 2 * kFrameWidth, height - kCaptionHeight - kFrameWidth);
}

void TForm::Show() { SetVisible(true); }

// OnClose starts with caHide and may change it: caNone cancels and caMinimize minimises. For the
// main form, any action other than caNone hides it and ends the application.
void TForm::Close() {
    TCloseAction action = caHide;
    Fire(OnClose, this, action);
    if (action == caNone) return;
    if (Application && Application->MainForm() == this) {
        // The main window goes away, then the message loop ends.
        Hide();
        Application->Terminate();
        return;
    }
    if (action == caMinimize) widget_->showMinimized();
    else Hide();
}

bool TForm::CloseQuery() { return true; }

bool TForm::Active() const { return widget_->isActiveWindow(); }

void TForm::SetFocus() { BringToFront(); }

void TForm::SetCaption(const std::string& caption) {
    caption_ = caption;
    widget_->setWindowTitle(StripAccelerators(caption));
}

// Width and Height add a fixed frame and caption to the Qt widget's size, while ClientWidth and
// ClientHeight are the client area alone, without the menu and scroll bars.
int TForm::Width() const { return widget_->width() + 2 * kFrameWidth; }
int TForm::Height() const { return widget_->height() + kCaptionHeight + kFrameWidth; }
int TForm::ClientWidth() const { return client_->width(); }
int TForm::ClientHeight() const { return client_->height(); }

// Takes the inner widget size, at least 1 by 1. Sizeable forms first lift any earlier fixed size,
// and other border styles get a fixed size that cannot be dragged; layout and OnResize follow.
void TForm::ResizeWindow(int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    if (borderStyle_ == bsSizeable || borderStyle_ == bsSizeToolWin) {
        widget_->setMinimumSize(0, 0);
        widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        widget_->resize(width, height);
    } else {
        widget_->setFixedSize(width, height);
    }
    LayoutWindow();
    NotifyResize();
}

// Applies the current size again under the current border style, fixing or freeing it.
void TForm::ApplyFixedSize() { ResizeWindow(widget_->width(), widget_->height()); }

void TForm::SetBounds(int left, int top, int width, int height) {
    widget_->move(left, top);
    ResizeWindow(width - 2 * kFrameWidth, height - kCaptionHeight - kFrameWidth);
    // The off-screen correction applies only to a visible form outside loading.
    if (visible_ && !loading_) KeepOnScreen();
}

// A bar may come or go with the new size, so the size is settled in up to
// two rounds.
void TForm::SetClientWidth(int value) {
    // During loading the value is also remembered, to be applied again once the menu and window
    // flags are known.
    if (loading_) clientW_ = value;
    for (int round = 0; round < 2; ++round) {
        // Adds the vertical bar's width while that bar shows: a client of 400 with a bar 16 wide
        // asks for 416. If the bar appears or goes away with the new size, the second round
        // corrects it.
        ResizeWindow(value + (vscroll_.showing_ ? ScrollBarExtent(false) : 0), widget_->height());
        if (ClientWidth() == value) break;
    }
}

void TForm::SetClientHeight(int value) {
    if (loading_) clientH_ = value;
    // The menu's height lies inside the widget, so it is added together with any horizontal bar.
    const int menu = menu_ ? kMenuHeight : 0;
    for (int round = 0; round < 2; ++round) {
        ResizeWindow(widget_->width(), value + menu + (hscroll_.showing_ ? ScrollBarExtent(true) : 0));
        if (ClientHeight() == value) break;
    }
}

void TForm::SetColor(TColor color) { TControl::SetColor(color); }

void TForm::SetBorderStyle(TFormBorderStyle style) {
    borderStyle_ = style;
    // During loading the flags wait until LoadFromDescription calls ApplyWindowFlags once.
    if (!loading_) ApplyWindowFlags();
}

void TForm::SetBorderIcons(TBorderIcons icons) {
    borderIcons_ = icons;
    if (!loading_) ApplyWindowFlags();
}

void TForm::SetFormStyle(TFormStyle style) {
    formStyle_ = style;
    if (!loading_) ApplyWindowFlags();
}

// Null removes the menu bar; either way the layout moves the client area to take or give back the
// menu height.
void TForm::SetMenu(TMainMenu* menu) {
    menu_ = menu;
    if (menu) {
        menu->BuildInto(menuBar_);
        menuBar_->show();
    } else {
        menuBar_->clear();
        menuBar_->hide();
    }
    LayoutWindow();
}

void TForm::SetAutoScroll(bool value) {
    autoScroll_ = value;
    LayoutWindow();
}

// Rebuilds the Qt window flags from the style, border and icons. A stay-on-top form that is not
// the main form becomes a tool window parented to the main window. setParent hides a widget, so
// position, size and visibility are saved and restored, and setParent runs only when the parent or
// the flags differ.
void TForm::ApplyWindowFlags() {
    TForm* main = Application ? Application->MainForm() : nullptr;
    // Stay-on-top dialogs float over the main window as tool windows.
    const bool tool = formStyle_ == fsStayOnTop && main && main != this;
    Qt::WindowFlags f = tool ? Qt::Tool : borderStyle_ == bsDialog ? Qt::Dialog : Qt::Window;
    if (borderStyle_ == bsNone) {
        f |= Qt::FramelessWindowHint;
    } else {
        f |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (borderIcons_ & biSystemMenu) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        // Dialogs and tool windows get no minimise button, and only bsSizeable gets a maximise
        // button.
        if ((borderIcons_ & biMinimize) && borderStyle_ != bsDialog && !tool) f |= Qt::WindowMinimizeButtonHint;
        if ((borderIcons_ & biMaximize) && (borderStyle_ == bsSizeable)) f |= Qt::WindowMaximizeButtonHint;
    }
    if (formStyle_ == fsStayOnTop) f |= Qt::WindowStaysOnTopHint;
    QWidget* parent = tool ? main->Window() : nullptr;
    const bool wasVisible = widget_->isVisible();
    const QPoint pos = widget_->pos();
    const QSize size = widget_->size();
    if (widget_->parentWidget() != parent || widget_->windowFlags() != f) widget_->setParent(parent, f);
    widget_->move(pos);
    ResizeWindow(size.width(), size.height());
    if (wasVisible) widget_->show();
}

// The bar's preferred thickness: the height of the horizontal bar or the width of the vertical
// one.
int TForm::ScrollBarExtent(bool horizontal) const {
    const QSize hint = (horizontal ? hscroll_.bar_ : vscroll_.bar_)->sizeHint();
    return horizontal ? hint.height() : hint.width();
}

// Places the menu bar, client area and scroll bars in the window and decides which bars show.
// layingOut_ blocks re-entry from the calls inside; it is cleared before the final clamping,
// because SetPosition scrolls and lays out again.
void TForm::LayoutWindow() {
    if (layingOut_) return;
    layingOut_ = true;
    const int w = widget_->width(), h = widget_->height();
    const int menuH = menu_ ? kMenuHeight : 0;
    menuBar_->setGeometry(0, 0, w, menuH);

    // Extents of the scrolling controls in unscrolled coordinates.
    int extentX = 0, extentY = 0;
    // With AutoScroll, the extent is the far edge of each visible, unaligned control plus the
    // current offset, which is where that edge lies at position 0: a control at Left 200 and Width
    // 100 with the bar at 50 gives 350.
    if (autoScroll_)
        for (TControl* c : controls_) {
            if (!c->Visible() || c->Align() != alNone) continue;
            extentX = std::max(extentX, c->Left() + c->Width() + hscroll_.position_);
            extentY = std::max(extentY, c->Top() + c->Height() + vscroll_.position_);
        }
    hscrollExtent_ = extentX;
    vscrollExtent_ = extentY;
    const int rangeX = hscroll_.range_ > 0 ? hscroll_.range_ : extentX;
    const int rangeY = vscroll_.range_ > 0 ? vscroll_.range_ : extentY;
    const int sbH = ScrollBarExtent(true), sbW = ScrollBarExtent(false);
    int availW = w, availH = h - menuH;
    bool showH = false, showV = false;
    // Showing one bar narrows the other axis; two rounds settle it.
    for (int round = 0; round < 2 && !loading_; ++round) {
        // A bar shows when its setting allows it, there is something to scroll (AutoScroll or an
        // explicit Range) and the range exceeds the room. For a window 500 by 400 with 16-pixel
        // bars and a range 800 by 390, round one shows only the horizontal bar, leaving 384 of
        // height, so round two adds the vertical bar. During loading no bar shows.
        showH = hscroll_.visible_ && (autoScroll_ || hscroll_.range_ > 0) && rangeX > availW;
        showV = vscroll_.visible_ && (autoScroll_ || vscroll_.range_ > 0) && rangeY > availH;
        availW = w - (showV ? sbW : 0);
        availH = h - menuH - (showH ? sbH : 0);
    }
    availW = std::max(0, availW);
    availH = std::max(0, availH);
    hscroll_.showing_ = showH;
    vscroll_.showing_ = showV;
    client_->setGeometry(0, menuH, availW, availH);
    hscroll_.bar_->setGeometry(0, menuH + availH, availW, sbH);
    vscroll_.bar_->setGeometry(availW, menuH, sbW, availH);
    hscroll_.bar_->setVisible(showH);
    vscroll_.bar_->setVisible(showV);
    for (TControlScrollBar* bar : {&hscroll_, &vscroll_}) {
        const int page = bar->horizontal_ ? availW : availH;
        const int range = bar->horizontal_ ? rangeX : rangeY;
        // Signals are blocked so that setting the range and value here does not call SetPosition
        // back.
        const bool blocked = bar->bar_->blockSignals(true);
        // A bar that is not showing gets a range of 0.
        bar->bar_->setRange(0, bar->showing_ ? std::max(0, range - page) : 0);
        bar->bar_->setPageStep(std::max(1, page));
        bar->bar_->setValue(bar->position_);
        bar->bar_->blockSignals(blocked);
    }
    // Controls are realigned only when the client size really changed.
    const bool clientResized = availW != layoutClientW_ || availH != layoutClientH_;
    layoutClientW_ = availW;
    layoutClientH_ = availH;
    layingOut_ = false;

    // A bar that went away or a range that shrank scrolls back.
    if (!loading_) {
        for (TControlScrollBar* bar : {&hscroll_, &vscroll_})
            if (bar->position_ > bar->MaxPosition()) bar->SetPosition(bar->MaxPosition());
        if (clientResized) AlignControls();
    }
}

// Moves each unaligned control by the delta. scrolling_ stops each move from laying the window out
// through ChildGeometryChanged, and a single layout follows at the end.
void TForm::ScrollBy(int dx, int dy) {
    scrolling_ = true;
    for (TControl* c : controls_)
        if (c->Align() == alNone) c->SetBounds(c->Left() + dx, c->Top() + dy, c->Width(), c->Height());
    scrolling_ = false;
    LayoutWindow();
}

// Called when a child's geometry changes; it is ignored while scrolling or loading, because those
// paths lay out on their own.
void TForm::ChildGeometryChanged() {
    if (!scrolling_ && !loading_) LayoutWindow();
}

// Fires OnResize only outside loading and only when the outer size differs from the last one
// reported, so repeated layouts at one size fire it once.
void TForm::NotifyResize() {
    if (loading_) return;
    const int w = Width(), h = Height();
    if (w == lastWidth_ && h == lastHeight_) return;
    lastWidth_ = w;
    lastHeight_ = h;
    Fire(OnResize, this);
}

// Layout comes first, so OnResize sees the new client size.
void TForm::WindowResized() {
    LayoutWindow();
    InvokeHandler([this] { NotifyResize(); });
}

// ------------------------------------------------------------ screen

int TScreen::Width() const { return Desktop().ScreenWidth(); }
int TScreen::Height() const { return Desktop().ScreenHeight(); }

// Keeps at most one override cursor pushed: a previous non-default cursor is popped before a new
// one is pushed, crDefault pushes none, and setting the same cursor twice does nothing.
void TScreen::SetCursor(TCursor cursor) {
    if (cursor == cursor_) return;
    if (cursor_ != crDefault) QGuiApplication::restoreOverrideCursor();
    cursor_ = cursor;
    if (cursor != crDefault) QGuiApplication::setOverrideCursor(QCursor(ToQtCursor(cursor)));
}

// One TScreen for the whole process, created on the first call.
TScreen* Screen() {
    static TScreen screen;
    return &screen;
}

// ------------------------------------------------------------ application

namespace {
// Arguments for QApplication when the caller gave none. They live at namespace scope because
// QApplication needs argc and argv to stay valid for its whole lifetime.
int fallbackArgc = 1;
char fallbackName[] = "quillarc";
char* fallbackArgv[] = {fallbackName, nullptr};
}  // namespace

// Creates a QApplication only if none exists yet and keeps it in ownApp_. It then installs the
// message box, picture warning, wake-up, message pump and exception hooks, keeping each previous
// hook for the destructor to restore; Application is set last.
TApplication::TApplication(int& argc, char** argv) {
    if (!QApplication::instance()) {
        if (argc <= 0 || !argv) ownApp_ = std::make_unique<QApplication>(fallbackArgc, fallbackArgv);
        else ownApp_ = std::make_unique<QApplication>(argc, argv);
    }
    // Closing windows never ends the loop by itself; only Terminate does.
    QApplication::setQuitOnLastWindowClosed(false);
    forms_internal::KeepNoToolkitSettings();
    // Qt makes its input devices on first use; made now, they outlive an
    // application object kept in a static (as test programs do).
    QPointingDevice::primaryPointingDevice();
    QInputDevice::primaryKeyboard();
    previousHandler_ = SetMessageBoxHandler(
        [](const std::string& text, const std::string& caption, unsigned flags) {
            TBusyScope::TPause pause;
            return Desktop().MessageBox(text, caption, flags);
        });
    // One box for the first warning of a picture's load; a damaged file
    // must not open a box for every damaged strip.
    // (The core calls a copy of the handler: the last load shown is shared.)
    previousWarningHandler_ = SetPictureWarningHandler(
        [shown = std::make_shared<uint64_t>(0)](uint64_t load, const std::string& text) {
            // A warning that carries the same load number as the last one shown is dropped: loads
            // 7, 7, 8 give two boxes.
            if (load == *shown) return;
            *shown = load;
            TBusyScope::TPause pause;
            Desktop().MessageBox(text, "Warning", MB_OK | MB_ICONWARNING);
        });
    // Workers hand steps to the window thread: the event loop runs them as
    // soon as one is queued.
    previousWake_ = SetWakeMainThreadHook([] {
        // The call is queued on the application object, so CheckSynchronize runs in the window
        // thread on a later turn of the loop; with no application, nothing is queued.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    });
    // Code that waits inside the window loop pumps it; a quit asked for
    // meanwhile is this application's Terminate.
    previousPump_ = SetMessagePump({[] {
                                        // The first function handles pending events and reports
                                        // whether the application has terminated; the second asks
                                        // it to quit.
                                        QCoreApplication::processEvents();
                                        return Application != nullptr && Application->Terminated();
                                    },
                                    [] {
                                        if (Application) Application->Terminate();
                                    }});
    modalLevel_ = std::make_unique<TModalLevel>();
    // A filter on the application object sees the Show events of all widgets, which lets
    // TModalLevel catch dialogs that the program did not create itself.
    QCoreApplication::instance()->installEventFilter(modalLevel_.get());
    // An exception no caller waits for (a worker's) is reported once the
    // loop is idle, as one from an event handler would be.
    previousExceptionHandler_ = SetApplicationExceptionHandler([](std::exception_ptr error) {
        // The error is rethrown inside InvokeHandler on the window thread, so it reaches
        // HandleException like an error from any event handler.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [error] { InvokeHandler([error] { std::rethrow_exception(error); }); }, Qt::QueuedConnection);
    });
    Application = this;
}

// Forms are destroyed first, while the hooks still work. Then running preview reads finish, the
// filter and printer are released, the previous hooks are put back, and the owned QApplication
// goes last.
TApplication::~TApplication() {
    DestroyForms();
    // A preview's read still running hands its outcome to the application.
    WaitForPreviewReads();
    modalLevel_.reset();
    ReleasePrinter();
    SetApplicationExceptionHandler(std::move(previousExceptionHandler_));
    SetMessagePump(std::move(previousPump_));
    SetWakeMainThreadHook(std::move(previousWake_));
    SetMessageBoxHandler(std::move(previousHandler_));
    SetPictureWarningHandler(std::move(previousWarningHandler_));
    if (Application == this) Application = nullptr;
    ownApp_.reset();
}

// The first adopted form becomes the main form. If loading throws, the form is removed again and
// stops being main before the error goes on, and OnCreate runs only after a successful load.
void TApplication::AdoptForm(std::unique_ptr<TForm> form, const std::string& resourceName) {
    TForm* f = form.get();
    forms_.push_back(std::move(form));
    if (!mainForm_) mainForm_ = f;
    try {
        f->LoadFromResource(resourceName);
    } catch (...) {
        if (mainForm_ == f) mainForm_ = nullptr;
        forms_.pop_back();
        throw;
    }
    f->DoCreate();
}

// Shows the main form and enters the Qt loop, unless there is no main form or Terminate was
// already called, including a call from the main form's OnShow.
void TApplication::Run() {
    if (!mainForm_ || terminated_) return;
    InvokeHandler([this] { mainForm_->Show(); });
    if (!terminated_) QApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    // exit affects only a loop that is running; terminated_ is what keeps Run from starting one
    // later.
    QCoreApplication::exit(0);
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

// With OnException set, EAbort is dropped without a box and any std::exception goes to the
// handler. Other exception types, or a missing handler, fall to the default box titled with the
// application title.
void TApplication::HandleException(std::exception_ptr error) {
    if (OnException) {
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
            return;
        } catch (const std::exception& e) {
            OnException(e);
            return;
        } catch (...) {
        }
    }
    DefaultHandleException(error, Title());
}

std::string TApplication::ExeName() const { return S(QCoreApplication::applicationFilePath()); }

// Without an explicit title, the program file's name without its extension is used; an empty name
// gives a fixed fallback.
std::string TApplication::Title() const {
    if (!title_.empty()) return title_;
    std::string name = ExtractFileName(ExeName());
    return name.empty() ? std::string("Quillarc") : ChangeFileExt(name, "");
}

// mainForm_ is cleared first, so MainForm() returns null while the forms' destructors run, newest
// first.
void TApplication::DestroyForms() {
    mainForm_ = nullptr;
    while (!forms_.empty()) forms_.pop_back();
}

// ------------------------------------------------------------ resources

namespace {
// Tries the prefixes in order, so a name under :/res/ wins over the same name under :/forms/ or
// the root; on success the file is left open for reading.
bool OpenResource(const std::string& name, QFile& file) {
    for (const char* prefix : {":/res/", ":/forms/", ":/"}) {
        file.setFileName(QString::fromLatin1(prefix) + Q(name));
        if (file.open(QIODevice::ReadOnly)) return true;
    }
    return false;
}
}  // namespace

bool ResourceExists(const std::string& name) {
    QFile f;
    // An empty name is never looked up and counts as not found.
    return !name.empty() && OpenResource(name, f);
}

std::vector<uint8_t> LoadResource(const std::string& name) {
    QFile f;
    if (name.empty() || !OpenResource(name, f)) throw EFormError("Resource not found: " + name);
    const QByteArray bytes = f.readAll();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Picks a TGraphic class by the extension, lower-cased and without the dot, and loads it from an
// in-memory stream. An unknown extension falls back to Qt's image readers and copies the result
// into a 32-bit TBitmap.
std::unique_ptr<TGraphic> LoadPictureResource(const std::string& name) {
    const std::vector<uint8_t> bytes = LoadResource(name);
    std::string ext = LowerCase(ExtractFileExt(name));
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (const TGraphicClass* cls = TPicture::ClassForExtension(ext)) {
        std::unique_ptr<TGraphic> g = cls->create();
        TMemoryStream ms;
        if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        ms.SetPosition(0);
        g->LoadFromStream(ms);
        return g;
    }
    QImage img;
    // loadFromData takes an int length, so data longer than INT32_MAX is refused before the cast.
    if (bytes.size() > static_cast<size_t>(INT32_MAX) || !img.loadFromData(bytes.data(), static_cast<int>(bytes.size())))
        throw EFormError("Resource " + name + " is not a picture");
    // ARGB32 has 4 bytes per pixel, matching pf32bit, so each row copies width times 4 bytes: a
    // row of 100 pixels is 400 bytes.
    img = img.convertToFormat(QImage::Format_ARGB32);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(TPixelFormat::pf32bit);
    bitmap->SetSize(img.width(), img.height());
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(bitmap->ScanLine(y), img.constScanLine(y), static_cast<size_t>(img.width()) * 4);
    return bitmap;
}
