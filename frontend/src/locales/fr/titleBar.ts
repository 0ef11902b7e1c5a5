export default {
  close: "Fermer",
  maximize: "Maximiser",
  minimize: "Réduire"
};
