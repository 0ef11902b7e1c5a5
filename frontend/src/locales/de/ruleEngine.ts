export default {
  selectAll: "Alle auswählen",
  title: "Regel-Engine",
  watching: "Überwacht"
};
