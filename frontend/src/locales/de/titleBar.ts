export default {
  close: "Schließen",
  maximize: "Maximieren",
  minimize: "Minimieren"
};
