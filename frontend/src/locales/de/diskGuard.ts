export default {
  selectAll: "Alle auswählen",
  title: "Datenträgerinfo"
};
