// Velorin page behaviour. Progressive enhancement only: every page works without this file.
// - drop-downs (details[data-dropdown]): one open at a time, close on outside click and Escape
// - forms with data-confirm="question" (or a submit button with it) ask before submitting
// - colour pickers paired with a text field ([data-color-sync]) stay in step
// - selects with data-autosubmit submit their GET form on change
// - flash messages get a close button
// - <time data-relative> shows "5 min ago" style text, the full time stays in the tooltip
// - elements with data-number that hold a plain integer get digit grouping (12,480)
// - appearance forms ([data-appearance-editor]) update their preview as fields change
(function () {
  "use strict";

  function onReady(fn) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", fn);
    else fn();
  }

  // ---- Drop-downs ----
  function openDropdowns() {
    return Array.prototype.slice.call(document.querySelectorAll("details[data-dropdown][open]"));
  }

  function closeDropdown(details, restoreFocus) {
    details.removeAttribute("open");
    if (restoreFocus) {
      var summary = details.querySelector("summary");
      if (summary) summary.focus();
    }
  }

  function initDropdowns() {
    document.addEventListener("click", function (event) {
      openDropdowns().forEach(function (details) {
        if (!details.contains(event.target)) closeDropdown(details, false);
      });
    });
    document.addEventListener("keydown", function (event) {
      if (event.key !== "Escape") return;
      openDropdowns().forEach(function (details) {
        closeDropdown(details, details.contains(document.activeElement));
      });
    });
    document.querySelectorAll("details[data-dropdown]").forEach(function (details) {
      details.addEventListener("toggle", function () {
        if (!details.open) return;
        openDropdowns().forEach(function (other) {
          if (other !== details) closeDropdown(other, false);
        });
      });
    });
  }

  // ---- Confirmation ----
  function initConfirm() {
    document.addEventListener("submit", function (event) {
      var form = event.target;
      var submitter = event.submitter;
      var message =
        (submitter && submitter.getAttribute("data-confirm")) || form.getAttribute("data-confirm");
      if (message && !window.confirm(message)) event.preventDefault();
    });
  }

  // ---- Colour picker + text ----
  var HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

  function initColourSync() {
    document.querySelectorAll("[data-color-sync]").forEach(function (box) {
      var picker = box.querySelector('input[type="color"]');
      var text = box.querySelector("[data-color-text]");
      if (!picker || !text) return;
      text.value = picker.value;
      picker.addEventListener("input", function () {
        text.value = picker.value;
        text.removeAttribute("aria-invalid");
      });
      text.addEventListener("input", function () {
        var value = text.value.trim();
        if (value && value.charAt(0) !== "#") value = "#" + value;
        if (HEX_COLOUR.test(value)) {
          picker.value = value.toLowerCase();
          text.removeAttribute("aria-invalid");
          picker.dispatchEvent(new Event("change", { bubbles: true }));
        } else {
          text.setAttribute("aria-invalid", "true");
        }
      });
      text.addEventListener("blur", function () {
        text.value = picker.value;
        text.removeAttribute("aria-invalid");
      });
    });
  }

  // ---- Auto-submitting selects ----
  function initAutosubmit() {
    document.querySelectorAll("select[data-autosubmit]").forEach(function (select) {
      select.addEventListener("change", function () {
        if (select.form) select.form.submit();
      });
    });
  }

  // ---- Dismissible alerts ----
  function initDismiss() {
    document.querySelectorAll(".alert[data-dismissible]").forEach(function (alert) {
      var button = document.createElement("button");
      button.type = "button";
      button.className = "btn btn-ghost btn-icon btn-sm alert-close";
      button.setAttribute("aria-label", "Dismiss message");
      button.innerHTML =
        '<svg class="icon" aria-hidden="true"><use href="#i-x"></use></svg>';
      button.addEventListener("click", function () {
        alert.remove();
      });
      alert.appendChild(button);
    });
  }

  // ---- Relative times ----
  // Times without a zone ("2024-05-01 12:30:00", with a blank or a "T") are UTC, as the
  // server stores them; a time that names its zone is taken as written.
  function parseUtc(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?(\.\d+)?(Z|[+-]\d{2}:?\d{2})?$/i.exec(
      (text || "").trim()
    );
    if (!m) return null;
    if (m[8]) {
      var zoned = new Date(text.trim().replace(" ", "T"));
      return isNaN(zoned.getTime()) ? null : zoned;
    }
    return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +(m[6] || 0)));
  }

  function relativeText(date, now) {
    var seconds = Math.round((now - date) / 1000);
    if (seconds < 0) return null;
    if (seconds < 45) return "just now";
    var minutes = Math.round(seconds / 60);
    if (minutes < 60) return minutes + " min ago";
    var hours = Math.round(minutes / 60);
    if (hours < 24) return hours + (hours === 1 ? " hour ago" : " hours ago");
    var days = Math.round(hours / 24);
    if (days < 7) return days === 1 ? "yesterday" : days + " days ago";
    return null;
  }

  function initRelativeTimes() {
    var now = Date.now();
    document.querySelectorAll("time[data-relative]").forEach(function (el) {
      var source = el.getAttribute("datetime") || el.textContent;
      var date = parseUtc(source);
      if (!date) return;
      var full = date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
      var text = relativeText(date, now);
      el.title = full;
      el.textContent = text || full;
    });
  }

  // ---- Digit grouping ----
  function initNumbers() {
    var format = new Intl.NumberFormat();
    document.querySelectorAll("[data-number]").forEach(function (el) {
      var text = el.textContent.trim();
      if (/^-?\d+$/.test(text)) el.textContent = format.format(Number(text));
    });
  }

  // ---- Appearance preview ----
  function initAppearancePreview() {
    document.querySelectorAll("[data-appearance-editor]").forEach(function (editor) {
      var preview = editor.querySelector("[data-preview-target]");
      if (!preview) return;
      function field(name) {
        return editor.querySelector('[data-preview="' + name + '"]');
      }
      function apply() {
        var theme = field("theme");
        var size = field("font-size");
        var family = field("font-family");
        var accent = field("accent");
        var compact = field("compact");
        if (theme) preview.setAttribute("data-theme", theme.value);
        if (size) preview.setAttribute("data-font-size", size.value);
        if (family) preview.style.setProperty("--font-family", family.value);
        if (accent && HEX_COLOUR.test(accent.value)) preview.style.setProperty("--accent", accent.value);
        if (compact) preview.classList.toggle("compact", compact.checked);
      }
      editor.addEventListener("input", apply);
      editor.addEventListener("change", apply);
      apply();
    });
  }

  onReady(function () {
    initDropdowns();
    initConfirm();
    initColourSync();
    initAutosubmit();
    initDismiss();
    initRelativeTimes();
    initNumbers();
    initAppearancePreview();
  });
})();
