// Helpers shared by the routes: building elements, the texts in two
// languages, and the desktop program's bridge when there is one.
(function () {
  "use strict";

  const TEXTS = {
    en: {
      minimize: "Minimize", maximize: "Maximize", close: "Close",
      language: "Language", trayOpen: "Open Velquist", trayQuit: "Quit",
      startAtSignIn: "Start Velquist when I sign in",
      notifications: "Notifications", sendNotification: "Send a test notification",
      notificationTitle: "Velquist", notificationBody: "Notifications work.",
      help: "Help", openHelp: "Open the help pages in your browser",
      install: "Install the server on your own machine", host: "Host", port: "Port", user: "User",
      password: "Password", installButton: "Install", installing: "Installing…",
      exitCode: "Exit code", pairLink: "Pairing link", hostKey: "Host key", none: "none",
      refused: "The server refused the user name or password.", unreachable: "Could not connect: ",
      failed: "The installation failed: ",
      inBrowser: "Running in a browser: the desktop functions are not available here.",
      inDesktop: "Running in Velquist desktop",
      item: "Item",
    },
    de: {
      minimize: "Minimieren", maximize: "Maximieren", close: "Schließen",
      language: "Sprache", trayOpen: "Velquist öffnen", trayQuit: "Beenden",
      startAtSignIn: "Velquist bei der Anmeldung starten",
      notifications: "Benachrichtigungen", sendNotification: "Testbenachrichtigung senden",
      notificationTitle: "Velquist", notificationBody: "Benachrichtigungen funktionieren.",
      help: "Hilfe", openHelp: "Hilfeseiten im Browser öffnen",
      install: "Server auf dem eigenen Rechner installieren", host: "Host", port: "Port", user: "Benutzer",
      password: "Passwort", installButton: "Installieren", installing: "Wird installiert…",
      exitCode: "Exit-Code", pairLink: "Kopplungslink", hostKey: "Host-Schlüssel", none: "keiner",
      refused: "Der Server hat Benutzername oder Passwort abgelehnt.", unreachable: "Keine Verbindung: ",
      failed: "Die Installation ist fehlgeschlagen: ",
      inBrowser: "Läuft im Browser: die Desktop-Funktionen gibt es hier nicht.",
      inDesktop: "Läuft in Velquist desktop",
      item: "Eintrag",
    },
  };

  function storedLanguage() {
    try {
      const value = localStorage.getItem("velquist.language");
      return value === "de" ? "de" : "en";
    } catch (error) {
      return "en";
    }
  }

  let language = storedLanguage();
  const languageListeners = [];

  window.velquistUi = {
    element: function (tag, props, children) {
      const node = document.createElement(tag);
      Object.assign(node, props || {});
      (children || []).forEach(function (child) {
        node.appendChild(typeof child === "string" ? document.createTextNode(child) : child);
      });
      return node;
    },
    // The desktop program's bridge, or null in a plain browser.
    shell: function () {
      const bridge = window.__VELQUIST__;
      return bridge && bridge.core && typeof bridge.core.invoke === "function" ? bridge : null;
    },
    insideShell: function () {
      return location.hostname === "shell.localhost";
    },
    text: function (key) { return TEXTS[language][key]; },
    language: function () { return language; },
    setLanguage: function (next) {
      language = next === "de" ? "de" : "en";
      try {
        localStorage.setItem("velquist.language", language);
      } catch (error) {
        // Storage may be off in a browser; the choice then lasts for this page.
      }
      languageListeners.forEach(function (listener) { listener(language); });
    },
    onLanguage: function (listener) { languageListeners.push(listener); },
  };
})();
