export default {
  retry: "Erneut versuchen",
  stayOnPage: "Auf dieser Seite bleiben",
  switchAnyway: "Trotzdem wechseln",
  taskGuardDesc: "Ein Seitenwechsel unterbricht keine Hintergrundaufgaben, aber die aktuelle Fortschrittsanzeige geht verloren.",
  taskInProgress: "Aufgabe läuft",
  viewLoadFailed: "Ansicht konnte nicht geladen werden"
};
