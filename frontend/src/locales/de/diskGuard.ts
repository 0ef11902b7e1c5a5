export default {
  cancel: "Abbrechen",
  multiDirPlaceholder: "Ein Pfad pro Zeile",
  selectAll: "Alle auswählen",
  title: "Datenträgerinfo"
};
