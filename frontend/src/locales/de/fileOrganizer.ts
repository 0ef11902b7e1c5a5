export default {
  title: "Dateiorganisation"
};
