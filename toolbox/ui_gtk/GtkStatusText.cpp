// The status's changing text (the file playing and its time) as a widget of a fixed size that
// draws one line, ellipsized in the middle. A label laid out again at every second shown
// would have the whole window's size worked out anew, with round trips to the display for
// its position and the work area; this widget is only drawn again. Its Pango layout is kept
// from one draw to the next, so that a new second shown costs the line's shaping and no
// layout of its own (font description, context, attributes). It is styled as a label (its
// CSS name), so it looks as the labels beside it do, dimmed when insensitive.
#include <algorithm>
#include <string>

#include "ui_gtk/GtkUi.h"

namespace vorlane::ui_gtk {
namespace {

struct StatusText {
    GtkDrawingArea parent;
};
struct StatusTextClass {
    GtkDrawingAreaClass parent;
};

GType StatusTextType();

struct Content {
    std::string text;
    int chars = 0;
    // Made at the first draw, and again once the widget's font, direction or screen change.
    PangoLayout* layout = nullptr;

    ~Content() { DropLayout(); }
    void DropLayout() {
        if (layout)
            g_object_unref(layout);
        layout = nullptr;
    }
};

Content& ContentOf(GtkWidget* widget) {
    return *static_cast<Content*>(g_object_get_data(G_OBJECT(widget), "vorlane-status-text"));
}

// As wide as a label of chars characters (the wider of an average character and a digit),
// one line high, in the widget's font.
void RequestSize(GtkWidget* widget) {
    PangoContext* context = gtk_widget_get_pango_context(widget);
    PangoFontMetrics* metrics = pango_context_get_metrics(
        context, pango_context_get_font_description(context), pango_context_get_language(context));
    const int charWidth = std::max(pango_font_metrics_get_approximate_char_width(metrics),
                                   pango_font_metrics_get_approximate_digit_width(metrics));
    const int height =
        pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics);
    pango_font_metrics_unref(metrics);
    gtk_widget_set_size_request(widget, PANGO_PIXELS_CEIL(charWidth * ContentOf(widget).chars),
                                PANGO_PIXELS_CEIL(height));
}

PangoLayout* LayoutOf(GtkWidget* widget) {
    Content& content = ContentOf(widget);
    if (!content.layout) {
        content.layout = gtk_widget_create_pango_layout(widget, content.text.c_str());
        pango_layout_set_single_paragraph_mode(content.layout, TRUE);
        pango_layout_set_ellipsize(content.layout, PANGO_ELLIPSIZE_MIDDLE);
    }
    return content.layout;
}

gboolean Draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    PangoLayout* layout = LayoutOf(widget);
    pango_layout_set_width(layout, width * PANGO_SCALE);  // lays nothing out when unchanged
    int layoutWidth = 0, layoutHeight = 0;
    pango_layout_get_pixel_size(layout, &layoutWidth, &layoutHeight);
    gtk_render_layout(gtk_widget_get_style_context(widget), cr, 0, (height - layoutHeight) / 2.0,
                      layout);
    return FALSE;
}

// The widget's font, direction or screen changed: the layout is made anew at the next draw.
void OnContextChanged(GtkWidget* widget) {
    ContentOf(widget).DropLayout();
    RequestSize(widget);
}

void StatusTextInit(StatusText* self) {
    // Drawn in the window's own surface, as a label is: presses reach the window unchanged.
    gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
}

void StatusTextClassInit(StatusTextClass* type) {
    gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(type), "label");
}

GType StatusTextType() {
    static GType type = g_type_register_static_simple(
        GTK_TYPE_DRAWING_AREA, "VorlaneStatusText", sizeof(StatusTextClass),
        reinterpret_cast<GClassInitFunc>(+[](gpointer type, gpointer) {
            StatusTextClassInit(static_cast<StatusTextClass*>(type));
        }),
        sizeof(StatusText), reinterpret_cast<GInstanceInitFunc>(+[](GTypeInstance* self, gpointer) {
            StatusTextInit(reinterpret_cast<StatusText*>(self));
        }),
        GTypeFlags(0));
    return type;
}

}  // namespace

GtkWidget* NewStatusText(int chars) {
    GtkWidget* widget = GTK_WIDGET(g_object_new(StatusTextType(), nullptr));
    auto* content = new Content;
    content->chars = chars;
    g_object_set_data_full(G_OBJECT(widget), "vorlane-status-text", content,
                           [](gpointer data) { delete static_cast<Content*>(data); });
    RequestSize(widget);
    g_signal_connect(widget, "style-updated",
                     G_CALLBACK(+[](GtkWidget* w, gpointer) { OnContextChanged(w); }), nullptr);
    g_signal_connect(
        widget, "direction-changed",
        G_CALLBACK(+[](GtkWidget* w, GtkTextDirection, gpointer) { OnContextChanged(w); }),
        nullptr);
    g_signal_connect(widget, "screen-changed",
                     G_CALLBACK(+[](GtkWidget* w, GdkScreen*, gpointer) { OnContextChanged(w); }),
                     nullptr);
    g_signal_connect(widget, "draw", G_CALLBACK(Draw), nullptr);
    return widget;
}

void SetStatusText(GtkWidget* widget, const std::string& text) {
    Content& content = ContentOf(widget);
    if (content.text == text)
        return;
    content.text = text;
    if (content.layout)
        pango_layout_set_text(content.layout, text.c_str(), -1);
    gtk_widget_queue_draw(widget);
}

}  // namespace vorlane::ui_gtk
