export default {
  title: "Ähnliche Dateien"
};
