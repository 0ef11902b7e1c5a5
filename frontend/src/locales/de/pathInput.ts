export default {
  browse: "Durchsuchen",
  placeholder: "Ein Pfad pro Zeile"
};
