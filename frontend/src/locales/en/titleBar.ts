export default {
  close: "Close",
  maximize: "Maximize",
  minimize: "Minimize"
};
