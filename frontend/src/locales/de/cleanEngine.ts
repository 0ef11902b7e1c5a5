export default {
  title: "Dateibereinigung"
};
